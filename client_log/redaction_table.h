// The patterns behind redaction, for redact.cpp and for the tests that hold them to their
// meaning and to linear time. Not part of the library's interface.
//
// Every pattern runs in time linear in the text's size. Where a row could fail at one start and
// then be tried again at every later start inside the same run of characters (a run of
// "http://" with no "?" or "#", a run of address characters with no usable "@"), a (*SKIP)
// stands after the run: backtracking into it moves the next start to the run's end. That
// changes no result, because every start inside the run reaches the same end and fails there
// in the same way; the runs before it are possessive, since giving characters back could only
// end them on a character the next item cannot match.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "client_log/literal_scan.h"
#include "client_log/regex.h"
#include "client_log/user_folders.h"

namespace client_log::redaction {

// Group 1: a backend service's error prefix, which names the failing function and request and
// is kept. Group 2: a line whose label introduces a dumped payload; only the label is kept.
inline constexpr std::string_view kDetailTrimPattern =
    R"re((\[CONVEX [A-Z?]+\([^)\n]*+(*SKIP)\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)re";

inline constexpr Prefilter kDetailTrimPrefilter{{"[CONVEX ", "Object:", "Value:"}};

struct Row {
  std::string_view pattern;
  std::string_view replacement;
  Prefilter prefilter;
};

// Applied in this order; later rows see the output of earlier ones (the query parameters are
// redacted before the whole query is, and URLs lose their user information before e-mail
// addresses are looked for).
inline constexpr std::array<Row, 10> kRows{{
    // The credential after an HTTP authorisation scheme word; the word stays.
    {R"re((?i)\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re",
     "${1} [redacted]",
     {{"bearer", "basic"}, true, {}, 0}},
    // JSON Web Tokens: three base64url segments, the first encoding `{"`.
    {R"re(\beyJ[A-Za-z0-9_-]{6,}+(*SKIP)\.[A-Za-z0-9_-]{6,}+(*SKIP)\.[A-Za-z0-9_-]{6,})re",
     "[jwt]",
     {{"eyJ"}, false, {}, 0}},
    // API keys and tokens with a known kind prefix: payment and AI services' secret, publishable
    // and restricted keys; a code host's personal, OAuth, server and user tokens; the chat
    // service's workspace-app, bot, user and refresh tokens.
    {R"re(\b(?:sk|pk|rk|ghp|gho|ghs|ghu|github_pat|xox[abpr])[-_][A-Za-z0-9_-]{12,})re",
     "[key]",
     {{"sk-", "sk_", "pk-", "pk_", "rk-", "rk_", "gh", "github_pat", "xox"}, false, {}, 0}},
    // The value after a secret-like name and "=" or ":", in plain, quoted or JSON-like text. The
    // name's first literal comes at most 7 bytes in ("client_secret", "access-key").
    {R"re((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)re",
     "${1}[redacted]",
     {{"token", "secret", "passw", "key", "signature", "cookie"}, true, {}, 7}},
    // Query parameters that carry one-time codes, CSRF state, signatures or sessions.
    {R"re((?i)([?&](?:code|state|sig|session)=)[^\s"'&#]+)re",
     "${1}[redacted]",
     {{"code=", "state=", "sig=", "session="}, true, {"?", "&"}, 1}},
    // A URL with a query or fragment keeps scheme, host and path only.
    {R"re((?i)\b(https?|wss?)://([^\s/?#"'@]+@)?([^\s?#"']++)(*SKIP)[?#][^\s"')]*)re",
     "${1}://${3}?[redacted]",
     {{"://"}, false, {"?", "#"}, 5}},
    // User information in the remaining URLs.
    {R"re((?i)\b(https?|wss?)://[^\s/?#"'@]+@)re",
     "${1}://[redacted]@",
     {{"://"}, false, {"@"}, 5}},
    // E-mail addresses.
    {R"re([A-Za-z0-9._%+-]++(*SKIP)@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re",
     "[email]",
     {{"@"}}},
    // A home directory in a forward-slash path names the user. The name runs to the next
    // separator, a quote or a line's end: it may hold spaces.
    {R"re((?:/Users|/home)/[^/"'\t\n\v\f\r]+)re", "~", {{"/Users", "/home"}, false, {}, 0}},
    // So does a Windows profile directory; Windows takes either slash as a separator.
    {R"re((?i)[A-Za-z]:\\Users\\[^\\/"'\t\n\v\f\r]+)re", "~", {{":\\"}, false, {}, 1}},
}};

// Keys that name a secret wherever the word stands, a few whole keys for authentication
// headers, and whole keys for bulky or personal content.
inline constexpr std::string_view kSensitiveKeyPattern =
    R"re((?i)token|secret|passw|cookie|authorization|credential|api[-_]?key|private[-_]?key|^auth$|^headers?$|^(content|contents|text|body|bodies|prompt|prompts|message|messages|completion|response|request|payload|data|document|html|markdown|latex|input|output|value|values|selection|diff|patch|stdout|clipboard|email|query)$)re";

// What a text becomes when a pattern cannot finish on it: nothing of the text is kept, since
// what the failed pattern should have removed cannot be told from the rest.
inline constexpr std::string_view kRedactionFailedMarker = "[redaction failed]";

struct CompiledPatterns {
  Regex detail_trim;
  std::vector<Regex> rows;  // parallel to the rows' replacements
  std::vector<std::string_view> replacements;
  Regex sensitive_key;
  // The rows' prefilters (prefilter i for row i), then detail trimming's: which patterns may change
  // a text, in one pass over it. A pattern without a prefilter here is always searched.
  LiteralScan prefilters = {};
  // Replaced by "~" before the rows run.
  UserFolders user_folders = {};
};

// The library's own patterns, compiled once on first use by any thread, with the running
// user's folders as the system reports them then.
const CompiledPatterns& patterns();

// sanitize_text with these patterns in place of the library's own.
std::string sanitize_with(const CompiledPatterns& compiled, std::string_view text,
                          std::size_t limit);

}  // namespace client_log::redaction
