// A PCRE2 pattern compiled once and then shared read-only by every thread. Matching works on
// bytes (no UTF mode), so `\b`, `\s` and `(?i)` keep their ASCII meaning and no input can be
// rejected as invalid UTF-8; `$` means the end of the whole text only. Each search has working
// memory of its own.
//
// A search never gives up quietly: when the JIT's default stack is too small it is repeated
// with a JIT stack sized for the subject, then by the interpreter, and a search that still
// cannot finish is reported as a failure, never as "no match", so that callers can fail closed.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace client_log {

struct Span {
  std::size_t begin;
  std::size_t end;
};

struct RegexMatch {
  static constexpr std::size_t kMaxGroups = 8;
  Span whole;
  std::array<std::optional<Span>, kMaxGroups + 1> groups;  // [0] is the whole match

  // The group's span, or none when the group took no part in the match.
  std::optional<Span> group(std::size_t number) const {
    return number < groups.size() ? groups[number] : std::nullopt;
  }
};

// A search the engine could not finish (a match, heap or stack limit): PCRE2's error code.
struct RegexFailure {
  int code;
};

// JIT stack (and interpreter heap) allowed per byte of subject. The deepest use by the
// library's patterns is the e-mail row's repeated domain label, about 12 bytes of JIT stack per
// subject byte; the rest is margin. Only reserved address space until a search touches it.
inline constexpr std::size_t kMatchMemoryPerSubjectByte = 32;

// What a caller knows of where a pattern's matches can start in a text.
class MatchStarts {
 public:
  // The first place at or after `from` where a match may start, or none when none can. Asked
  // with `from` growing, first with 0.
  virtual std::optional<std::size_t> next(std::string_view text, std::size_t from) = 0;

 protected:
  MatchStarts() = default;
  MatchStarts(const MatchStarts&) = default;
  MatchStarts& operator=(const MatchStarts&) = default;
  ~MatchStarts() = default;
};

// Working memory that one caller's searches share, one after another on one thread: the
// engine's match data and the buffer a replaced text is written into. On the short texts of a
// log line, making them anew for every search is an allocation or two in a search of a
// fraction of a microsecond.
class SearchScratch {
 public:
  struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  };

 private:
  friend class Regex;
  // Made by the first search that needs it; throws std::bad_alloc when it cannot be had.
  pcre2_match_data* match_data();

  std::unique_ptr<pcre2_match_data, MatchDataDeleter> match_data_;
  std::string spare_;
};

class Regex {
 public:
  // Compiles `pattern` and, where the platform has it, JIT-compiles it. Fails with PCRE2's
  // message and the offset of the fault.
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  // The first match that starts at or after `offset`, or none. `^` still means the start of
  // `subject`.
  std::expected<std::optional<RegexMatch>, RegexFailure> find(
      std::string_view subject, std::size_t offset = 0, SearchScratch* scratch = nullptr) const;

  // Replaces every match, left to right and without overlap, by `replacement`, in which
  // `${n}` is group n (a group that took no part gives nothing) and every other byte stands for
  // itself. After an empty match one byte is kept and the search goes on after it. The text is
  // copied only when something matches. Gives whether the text changed; on failure the text is
  // left as it was.
  std::expected<bool, RegexFailure> replace_all(std::string& text,
                                                std::string_view replacement) const;

  // As replace_all, giving where the new text differs from the old: the span of the new text
  // from the first replacement's start to the last one's end, or none when nothing matched.
  // Everything before and after it is the old text's own head and tail. With `starts`, each
  // search begins where `starts` says the next match can start (`^` and lookbehinds still see
  // the whole text), and none begins once it says no more can. With `scratch`, its working
  // memory is used instead of new.
  std::expected<std::optional<Span>, RegexFailure> replace_all_region(
      std::string& text, std::string_view replacement, MatchStarts* starts = nullptr,
      SearchScratch* scratch = nullptr) const;

  // How many byte values the engine knows a match can start with: 256 when it knows nothing.
  // The engine skips quickly to the places where a match may start when they are few.
  std::size_t possible_first_bytes() const { return possible_first_bytes_; }

 private:
  struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };

  explicit Regex(std::unique_ptr<pcre2_code, CodeDeleter> code);

  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  std::size_t possible_first_bytes_ = 256;
};

}  // namespace client_log
