// Redaction: detail trimming, the ordered replacement table, truncation and the sensitive-key
// test, all on patterns compiled once per process.
#include "client_log/redact.h"

#include <algorithm>
#include <array>
#include <bit>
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
  prefilters.push_back(redaction::kDetailTrimPrefilter);
  return {compile_constant(redaction::kDetailTrimPattern),
          std::move(rows),
          std::move(replacements),
          compile_constant(redaction::kSensitiveKeyPattern),
          redaction::LiteralScan(prefilters),
          UserFolders(platform::user_home_folders(), platform::kPathsIgnoreCaseAndSlash)};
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
bool trim_detail_in_place(const Regex& pattern, std::string& text,
                          SearchScratch* scratch = nullptr) {
  auto found = pattern.find(text, 0, scratch);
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
    found = pattern.find(text, position, scratch);
    if (!found) {
      return false;
    }
    match = *found;
  }
  trimmed.append(text, position);
  text.swap(trimmed);
  return true;
}

using redaction::LiteralScan;
using Lists = LiteralScan::Lists;

// Which patterns may change the text, and from where, kept true while the text changes: its
// literals are found once, and after each change only around what changed.
class Candidates {
 public:
  Candidates(const LiteralScan& scan, std::string_view text, Lists wanted) : scan_(scan) {
    scan.find(text, 0, wanted, found_);
  }

  bool may_match(std::size_t pattern) const { return scan_.passes(pattern, found_); }
  // Where `pattern`'s matches can start. Looking for its literals after every match pays
  // where the engine's own search for a start is slow, a match being able to start with many
  // different bytes, or where the literal is one byte, which the library finds fastest. A
  // longer single literal is left to the engine: its first byte may be common.
  redaction::LiteralStarts starts(std::size_t pattern, const Regex& regex) const {
    constexpr std::size_t kFewFirstBytes = 4;
    const std::optional<std::string_view> literal = scan_.single_exact_literal(pattern);
    const bool after_each_match =
        literal ? literal->size() == 1 : regex.possible_first_bytes() > kFewFirstBytes;
    return {scan_, pattern, found_, after_each_match};
  }

  // After the whole text changed.
  void rescan(std::string_view text, Lists wanted) { rescan_from(text, 0, wanted); }

  // After `changed` of the text was written anew and the rest kept: a literal that was not in
  // the text before overlaps that part, and one that was may now stand earlier, but not before
  // it.
  void rescan_around(std::string_view text, Span changed, Lists wanted) {
    const std::size_t margin = scan_.longest_literal() > 0 ? scan_.longest_literal() - 1 : 0;
    const std::size_t begin = changed.begin > margin ? changed.begin - margin : 0;
    const std::size_t end = std::min(text.size(), changed.end + margin);
    rescan_from(text.substr(0, end), begin, wanted);
  }

 private:
  void rescan_from(std::string_view text, std::size_t begin, Lists wanted) {
    for (Lists rest = found_.lists; rest != 0; rest &= rest - 1) {
      std::size_t& first = found_.first_at[static_cast<std::size_t>(std::countr_zero(rest))];
      first = std::min(first, begin);
    }
    scan_.find(text.substr(begin), begin, wanted, found_);
  }

  const LiteralScan& scan_;
  LiteralScan::Found found_;
};

// The literal lists of the patterns from `first` to before `end`.
Lists lists_of(const LiteralScan& scan, std::size_t first, std::size_t end) {
  Lists lists = 0;
  for (std::size_t pattern = first; pattern < end; ++pattern)
    lists |= scan.lists_of(pattern);
  return lists;
}

// False when a pattern could not finish.
bool redact_in_place(const redaction::CompiledPatterns& compiled, std::string& text) {
  const LiteralScan& scan = compiled.prefilters;
  const std::size_t rows = compiled.rows.size();
  const std::size_t trim = rows;  // detail trimming's prefilter follows the rows'
  Candidates candidates(scan, text, lists_of(scan, 0, rows + 1));
  SearchScratch scratch;
  if (candidates.may_match(trim)) {
    const std::size_t before = text.size();
    if (!trim_detail_in_place(compiled.detail_trim, text, &scratch))
      return false;
    if (text.size() != before)  // trimming only ever removes bytes
      candidates.rescan(text, lists_of(scan, 0, rows));
  }
  // First, so that a folder the rows would cut short (a name with spaces) or miss (a profile
  // elsewhere than the usual places) goes whole.
  if (compiled.user_folders.replace_in(text))
    candidates.rescan(text, lists_of(scan, 0, rows));
  for (std::size_t row = 0; row < rows; ++row) {
    // Each row looks at the text as the rows before it left it.
    if (!candidates.may_match(row))
      continue;
    redaction::LiteralStarts starts = candidates.starts(row, compiled.rows[row]);
    const auto changed =
        compiled.rows[row].replace_all_region(text, compiled.replacements[row], &starts, &scratch);
    if (!changed)
      return false;
    if (*changed)
      candidates.rescan_around(text, **changed, lists_of(scan, row + 1, rows));
  }
  return true;
}

}  // namespace

namespace redaction {

// All patterns at once, on first use by any thread; other threads wait for it, and afterwards
// the compiled code is only read.
const CompiledPatterns& patterns() {
  static const CompiledPatterns compiled = compile_all();
  return compiled;
}

std::string sanitize_with(const CompiledPatterns& compiled, std::string_view text,
                          std::size_t limit) {
  std::string sanitized = repair_utf8(text);
  if (!redact_in_place(compiled, sanitized)) {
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
