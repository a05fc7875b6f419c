// PCRE2 behind a small value type: compiled code owned by a unique_ptr, match data per search.
#include "client_log/regex.h"

#include <cstdint>
#include <new>

namespace client_log {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Match data is the engine's per-search scratch space. Each search makes its own, so any number
// of threads can search the shared compiled patterns at once with no lock and no per-thread
// state to tear down when a thread ends; it is one small allocation, cheap beside the search.
MatchData new_match_data() {
  MatchData data(pcre2_match_data_create(RegexMatch::kMaxGroups + 1, nullptr));
  if (!data) {
    throw std::bad_alloc();
  }
  return data;
}

PCRE2_SPTR subject_bytes(std::string_view subject) {
  // An empty view may have no storage; PCRE2 wants a pointer either way.
  static constexpr char kEmpty[] = "";
  return reinterpret_cast<PCRE2_SPTR>(subject.empty() ? kEmpty : subject.data());
}

}  // namespace

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error_code,
                    &error_offset, nullptr));
  if (!code) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error_code, message.data(), message.size());
    return std::unexpected(std::string(reinterpret_cast<const char*>(message.data())) +
                           " at offset " + std::to_string(error_offset));
  }
  std::uint32_t group_count = 0;
  pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
  if (group_count > RegexMatch::kMaxGroups) {
    return std::unexpected("pattern has more than " + std::to_string(RegexMatch::kMaxGroups) +
                           " groups");
  }
  // Without JIT support the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return Regex(std::move(code));
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t offset) const {
  const MatchData owned = new_match_data();
  pcre2_match_data* data = owned.get();
  const int result =
      pcre2_match(code_.get(), subject_bytes(subject), subject.size(), offset, 0, data, nullptr);
  if (result < 0) {
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::size_t pairs = pcre2_get_ovector_count(data);
  RegexMatch match{{ovector[0], ovector[1]}, {}};
  for (std::size_t group = 0; group < pairs && group < match.groups.size(); ++group) {
    if (ovector[2 * group] != PCRE2_UNSET) {
      match.groups[group] = Span{ovector[2 * group], ovector[2 * group + 1]};
    }
  }
  return match;
}

bool Regex::replace_all(std::string& text, std::string_view replacement) const {
  const MatchData owned = new_match_data();
  pcre2_match_data* data = owned.get();
  const PCRE2_SPTR subject = subject_bytes(text);
  // One search first: most texts hold no match and are then neither copied nor rewritten.
  if (pcre2_match(code_.get(), subject, text.size(), 0, 0, data, nullptr) < 0) {
    return false;
  }
  constexpr std::uint32_t kOptions =
      PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
  const auto replacement_bytes = reinterpret_cast<PCRE2_SPTR>(replacement.data());
  // Room for the usual case; the engine reports the exact size when it needs more.
  std::string output(text.size() + replacement.size() + 64, '\0');
  PCRE2_SIZE output_length = output.size();
  int result =
      pcre2_substitute(code_.get(), subject, text.size(), 0, kOptions | PCRE2_SUBSTITUTE_MATCHED,
                       data, nullptr, replacement_bytes, replacement.size(),
                       reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
  if (result == PCRE2_ERROR_NOMEMORY) {
    // The match data now holds a later match, so this pass searches from the start again.
    output.assign(output_length, '\0');
    output_length = output.size();
    result = pcre2_substitute(code_.get(), subject, text.size(), 0, kOptions, data, nullptr,
                              replacement_bytes, replacement.size(),
                              reinterpret_cast<PCRE2_UCHAR*>(output.data()), &output_length);
  }
  if (result < 0) {
    return false;
  }
  output.resize(output_length);
  text.swap(output);
  return true;
}

}  // namespace client_log
