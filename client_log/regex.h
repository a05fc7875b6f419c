// A PCRE2 pattern compiled once and then shared read-only by every thread. Matching works on
// bytes (no UTF mode), so `\b`, `\s` and `(?i)` keep their ASCII meaning and no input can be
// rejected as invalid UTF-8. Each search has working memory of its own.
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

class Regex {
 public:
  // Compiles `pattern` and, where the platform has it, JIT-compiles it. Fails with PCRE2's
  // message and the offset of the fault.
  static std::expected<Regex, std::string> compile(std::string_view pattern);

  // The first match that starts at or after `offset`. `^` still means the start of `subject`.
  // A search that fails for any reason (no match, or an engine limit) gives none.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t offset = 0) const;

  // Replaces every match, left to right and without overlap, by `replacement`, in which
  // `${n}` is group n and a group that took no part gives nothing. The text is copied only
  // when something matches. Returns whether the text changed; an engine failure (for example
  // its match limit) leaves the text as it was.
  bool replace_all(std::string& text, std::string_view replacement) const;

 private:
  struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };

  explicit Regex(std::unique_ptr<pcre2_code, CodeDeleter> code) : code_(std::move(code)) {}

  std::unique_ptr<pcre2_code, CodeDeleter> code_;
};

}  // namespace client_log
