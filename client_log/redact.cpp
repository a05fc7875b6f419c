// Redaction: detail trimming, the ordered replacement table, truncation and the sensitive-key
// test, all on patterns compiled once per process.
#include "client_log/redact.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client_log/regex.h"
#include "client_log/utf8.h"

namespace client_log {
namespace {

// Group 1: a backend service's error prefix, which names the failing function and request and
// is kept. Group 2: a line whose label introduces a dumped payload; only the label is kept.
constexpr std::string_view kDetailTrimPattern =
    R"re((\[CONVEX [A-Z?]+\([^)\n]*\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)re";

struct Redaction {
  std::string_view pattern;
  std::string_view replacement;
};

// Applied in this order; later rows see the output of earlier ones (the query parameters are
// redacted before the whole query is, and URLs lose their user information before e-mail
// addresses are looked for).
constexpr std::array<Redaction, 10> kRedactions{{
    // The credential after an HTTP authorisation scheme word; the word stays.
    {R"re((?i)\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re", "${1} [redacted]"},
    // JSON Web Tokens: three base64url segments, the first encoding `{"`.
    {R"re(\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})re", "[jwt]"},
    // API keys and tokens with a known kind prefix: payment and AI services' secret, publishable
    // and restricted keys; a code host's personal, OAuth, server and user tokens; the chat
    // service's workspace-app, bot, user and refresh tokens.
    {R"re(\b(?:sk|pk|rk|ghp|gho|ghs|ghu|github_pat|xox[abpr])[-_][A-Za-z0-9_-]{12,})re", "[key]"},
    // The value after a secret-like name and "=" or ":", in plain, quoted or JSON-like text.
    {R"re((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)re",
     "${1}[redacted]"},
    // Query parameters that carry one-time codes, CSRF state, signatures or sessions.
    {R"re((?i)([?&](?:code|state|sig|session)=)[^\s"'&#]+)re", "${1}[redacted]"},
    // A URL with a query or fragment keeps scheme, host and path only.
    {R"re((?i)\b(https?|wss?)://([^\s/?#"'@]+@)?([^\s?#"']+)[?#][^\s"')]*)re",
     "${1}://${3}?[redacted]"},
    // User information in the remaining URLs.
    {R"re((?i)\b(https?|wss?)://[^\s/?#"'@]+@)re", "${1}://[redacted]@"},
    // E-mail addresses.
    {R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re", "[email]"},
    // A home directory in a forward-slash path names the user.
    {R"re((?:/Users|/home)/[^/\s"']+)re", "~"},
    // So does a Windows profile directory.
    {R"re((?i)[A-Za-z]:\\Users\\[^\\\s"']+)re", "~"},
}};

// Keys that name a secret wherever the word stands, a few whole keys for authentication
// headers, and whole keys for bulky or personal content.
constexpr std::string_view kSensitiveKeyPattern =
    R"re((?i)token|secret|passw|cookie|authorization|credential|api[-_]?key|private[-_]?key|^auth$|^headers?$|^(content|contents|text|body|bodies|prompt|prompts|message|messages|completion|response|request|payload|data|document|html|markdown|latex|input|output|value|values|selection|diff|patch|stdout|clipboard|email|query)$)re";

// The patterns are constants: one that does not compile is a fault of this library, found by
// its first test, so there is nothing sensible to go on with.
Regex compile_constant(std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "client_log: redaction pattern does not compile: %s\n",
                 compiled.error().c_str());
    std::abort();
  }
  return std::move(*compiled);
}

struct CompiledPatterns {
  Regex detail_trim;
  std::vector<Regex> redactions;
  Regex sensitive_key;
};

CompiledPatterns compile_all() {
  std::vector<Regex> redactions;
  redactions.reserve(kRedactions.size());
  for (const Redaction& redaction : kRedactions) {
    redactions.push_back(compile_constant(redaction.pattern));
  }
  return {compile_constant(kDetailTrimPattern), std::move(redactions),
          compile_constant(kSensitiveKeyPattern)};
}

// All patterns at once, on first use by any thread; other threads wait for it, and afterwards
// the compiled code is only read.
const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled = compile_all();
  return compiled;
}

// The line feed after `from` that starts a stack-frame line (one or more spaces, then "at "),
// or the text's end.
std::size_t next_stack_line_break(std::string_view text, std::size_t from) {
  for (std::size_t line_feed = text.find('\n', from); line_feed != std::string_view::npos;
       line_feed = text.find('\n', line_feed + 1)) {
    const std::size_t indented = line_feed + 1;
    const std::size_t frame = text.find_first_not_of(' ', indented);
    if (frame != std::string_view::npos && frame > indented && text.substr(frame, 3) == "at ") {
      return line_feed;
    }
  }
  return text.size();
}

void trim_detail_in_place(std::string& text) {
  const Regex& pattern = patterns().detail_trim;
  std::optional<RegexMatch> match = pattern.find(text);
  if (!match) {
    return;
  }
  std::string trimmed;
  trimmed.reserve(text.size());
  std::size_t position = 0;
  while (match) {
    trimmed.append(text, position, match->whole.begin - position);
    if (match->group(1)) {
      trimmed.append(text, match->whole.begin, match->whole.end - match->whole.begin);
      position = match->whole.end;
    } else {
      const Span label = *match->group(2);
      trimmed.append(text, label.begin, label.end - label.begin);
      position = next_stack_line_break(text, label.end);
    }
    match = pattern.find(text, position);
  }
  trimmed.append(text, position);
  text.swap(trimmed);
}

void redact_in_place(std::string& text) {
  const std::vector<Regex>& compiled = patterns().redactions;
  for (std::size_t row = 0; row < kRedactions.size(); ++row) {
    compiled[row].replace_all(text, kRedactions[row].replacement);
  }
}

}  // namespace

std::string trim_detail(std::string_view text) {
  std::string trimmed(text);
  trim_detail_in_place(trimmed);
  return trimmed;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  const std::size_t length = count_chars(text);
  if (length <= limit) {
    return std::string(text);
  }
  const std::string marker = " [+" + std::to_string(length - limit) + " chars]";
  const std::size_t keep = marker.size() <= limit ? limit - marker.size() : 0;
  std::string truncated(text.substr(0, byte_offset_of_char(text, keep)));
  truncated += marker;
  return truncated;
}

std::string sanitize_text(std::string_view text, std::size_t limit) {
  std::string sanitized = repair_utf8(text);
  trim_detail_in_place(sanitized);
  redact_in_place(sanitized);
  return truncate_chars(sanitized, limit);
}

bool is_sensitive_key(std::string_view key) {
  return patterns().sensitive_key.find(key).has_value();
}

}  // namespace client_log
