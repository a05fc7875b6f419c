// Redaction: detail trimming, the ordered replacement table, truncation and the sensitive-key
// test, all on patterns compiled once per process.
#include "client_log/redact.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "client_log/redaction_table.h"
#include "client_log/regex.h"
#include "client_log/utf8.h"
#include "platform/user_folders.h"

namespace client_log {
namespace {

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

redaction::CompiledPatterns compile_all() {
  std::vector<Regex> rows;
  std::vector<std::string_view> replacements;
  std::vector<redaction::Prefilter> prefilters;
  rows.reserve(redaction::kRows.size());
  for (const redaction::Row& row : redaction::kRows) {
    rows.push_back(compile_constant(row.pattern));
    replacements.push_back(row.replacement);
    prefilters.push_back(row.prefilter);
  }
  return {compile_constant(redaction::kDetailTrimPattern),
          std::move(rows),
          std::move(replacements),
          compile_constant(redaction::kSensitiveKeyPattern),
          std::move(prefilters),
          redaction::kDetailTrimPrefilter,
          UserFolders(platform::user_home_folders(), platform::kPathsIgnoreCaseAndSlash)};
}

char ascii_lower(char character) {
  return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                              : character;
}

char ascii_upper(char character) {
  return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                              : character;
}

bool equal_any_case(std::string_view text, std::string_view literal) {
  return std::ranges::equal(
      text, literal, [](char left, char right) { return ascii_lower(left) == ascii_lower(right); });
}

// Candidates are found by the first character in either case, a fast scan of the text.
bool contains_any_case(std::string_view text, std::string_view literal) {
  if (literal.empty())
    return true;
  const char lower = ascii_lower(literal.front());
  const char upper = ascii_upper(literal.front());
  const std::array<char, 2> cases{lower, upper};
  for (const char first : std::string_view(cases.data(), lower == upper ? 1 : 2)) {
    for (std::size_t at = text.find(first);
         at != std::string_view::npos && at + literal.size() <= text.size();
         at = text.find(first, at + 1)) {
      if (equal_any_case(text.substr(at, literal.size()), literal))
        return true;
    }
  }
  return false;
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

// False when the pattern could not finish; the text is then left as it was.
bool trim_detail_in_place(const Regex& pattern, std::string& text) {
  auto found = pattern.find(text);
  if (!found) {
    return false;
  }
  std::optional<RegexMatch> match = *found;
  if (!match) {
    return true;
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
    found = pattern.find(text, position);
    if (!found) {
      return false;
    }
    match = *found;
  }
  trimmed.append(text, position);
  text.swap(trimmed);
  return true;
}

// False when a row could not finish.
bool redact_in_place(const redaction::CompiledPatterns& compiled, std::string& text) {
  // First, so that a folder the rows would cut short (a name with spaces) or miss (a profile
  // elsewhere than the usual places) goes whole.
  compiled.user_folders.replace_in(text);
  for (std::size_t row = 0; row < compiled.rows.size(); ++row) {
    // Each row looks at the text as the rows before it left it.
    if (row < compiled.row_prefilters.size() && !compiled.row_prefilters[row].may_match(text))
      continue;
    if (!compiled.rows[row].replace_all(text, compiled.replacements[row])) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace redaction {

bool Prefilter::may_match(std::string_view text) const {
  bool has_literal = false;
  for (const std::string_view literal : one_of) {
    if (literal.empty())
      continue;
    has_literal = true;
    if (any_case ? contains_any_case(text, literal) : text.find(literal) != std::string_view::npos)
      return true;
  }
  return !has_literal;
}

// All patterns at once, on first use by any thread; other threads wait for it, and afterwards
// the compiled code is only read.
const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled = compile_all();
  return compiled;
}

std::string sanitize_with(const CompiledPatterns& compiled, std::string_view text,
                          std::size_t limit) {
  std::string sanitized = repair_utf8(text);
  if ((compiled.detail_trim_prefilter.may_match(sanitized) &&
       !trim_detail_in_place(compiled.detail_trim, sanitized)) ||
      !redact_in_place(compiled, sanitized)) {
    // Failing open would let through whatever the unfinished row was there to remove.
    return truncate_chars(kRedactionFailedMarker, limit);
  }
  if (sanitized.size() <= limit)
    return sanitized;  // no more bytes than the limit, so no more characters: kept, not copied
  return truncate_chars(sanitized, limit);
}

}  // namespace redaction

std::string trim_detail(std::string_view text) {
  std::string trimmed(text);
  if (!trim_detail_in_place(redaction::patterns().detail_trim, trimmed)) {
    return std::string(redaction::kRedactionFailedMarker);
  }
  return trimmed;
}

std::string truncate_chars(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return std::string(text);  // a character takes at least one byte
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
  return redaction::sanitize_with(redaction::patterns(), text, limit);
}

bool is_sensitive_key(std::string_view key) {
  // A key the pattern cannot finish on is dropped, as a secret's would be.
  const auto found = redaction::patterns().sensitive_key.find(key);
  return !found || found->has_value();
}

}  // namespace client_log
