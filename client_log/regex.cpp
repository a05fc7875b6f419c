// PCRE2 behind a small value type: compiled code owned by a unique_ptr, a search object per
// call that owns the match data and, only when a search needs it, a larger JIT stack.
#include "client_log/regex.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <utility>

namespace client_log {
namespace {

struct MatchContextDeleter {
  void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct JitStackDeleter {
  void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

using MatchDataDeleter = SearchScratch::MatchDataDeleter;
using MatchContext = std::unique_ptr<pcre2_match_context, MatchContextDeleter>;
using JitStack = std::unique_ptr<pcre2_jit_stack, JitStackDeleter>;

// The JIT's own 32 KiB stack is what the sized one starts from.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackFloor = 256 * 1024;
// Stacks up to this size are kept for later searches (texts up to 2 MiB).
constexpr std::size_t kKeptJitStackMax = 64 * 1024 * 1024;

// Room for every group a pattern may have; throws when it cannot be had.
pcre2_match_data* new_match_data() {
  pcre2_match_data* data = pcre2_match_data_create(RegexMatch::kMaxGroups + 1, nullptr);
  if (data == nullptr) {
    throw std::bad_alloc();
  }
  return data;
}

PCRE2_SPTR subject_bytes(std::string_view subject) {
  // An empty view may have no storage; PCRE2 wants a pointer either way.
  static constexpr char kEmpty[] = "";
  return reinterpret_cast<PCRE2_SPTR>(subject.empty() ? kEmpty : subject.data());
}

// The JIT stack that the longest search of `subject_size` bytes can need, rounded up to a
// power of two so that a kept stack serves texts of similar size.
std::size_t jit_stack_size_for(std::size_t subject_size) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  if (subject_size > (kMax / 2 - kJitStackFloor) / kMatchMemoryPerSubjectByte) {
    return kMax;
  }
  const std::size_t needed = kJitStackFloor + subject_size * kMatchMemoryPerSubjectByte;
  std::size_t size = kJitStackFloor;
  while (size < needed) {
    size *= 2;
  }
  return size;
}

struct SizedJitStack {
  JitStack stack;
  std::size_t size = 0;
};

// Setting up a JIT stack costs far more than most searches, so stacks of moderate size are kept
// for later searches, in a few places shared by every thread; a search takes one for itself and
// gives it back when done. Not one per thread: the threading library of the Windows build runs
// a thread_local's destructor after the thread's storage is gone.
class JitStackPool {
 public:
  // Never destroyed: a search on another thread may still give a stack back at exit.
  static JitStackPool& shared() {
    static JitStackPool* const pool = new JitStackPool();
    return *pool;
  }

  // The smallest kept stack of at least `size` bytes, else a new one; its `stack` is null when
  // the address space cannot be had.
  SizedJitStack take(std::size_t size) {
    {
      const std::lock_guard hold(lock_);
      SizedJitStack* best = nullptr;
      for (SizedJitStack& kept : kept_) {
        if (kept.stack && kept.size >= size && (best == nullptr || kept.size < best->size))
          best = &kept;
      }
      if (best != nullptr)
        return std::exchange(*best, {});
    }
    return {JitStack(pcre2_jit_stack_create(kJitStackStart, size, nullptr)), size};
  }

  // Keeps `used` for later searches unless it is too large or every place is taken.
  void give_back(SizedJitStack used) noexcept {
    if (!used.stack || used.size > kKeptJitStackMax)
      return;
    const std::lock_guard hold(lock_);
    for (SizedJitStack& kept : kept_) {
      if (!kept.stack) {
        kept = std::move(used);
        return;
      }
    }
  }

 private:
  JitStackPool() = default;
  std::mutex lock_;
  std::array<SizedJitStack, 4> kept_;
};

// The searches of one call on one subject. Match data is the engine's per-search scratch
// space; each call makes its own or uses its caller's, so any number of threads can search
// the shared compiled patterns at once with no lock.
//
// Each search starts on the JIT with its small default stack, which suffices for nearly every
// text. When that stack runs out, this search and the later ones of the call get a JIT stack
// sized for the subject; when that cannot be had or still runs out, the interpreter, whose
// working memory is on the heap, runs the same pattern.
class Search {
 public:
  Search(const pcre2_code* code, std::string_view subject, pcre2_match_data* borrowed)
      : code_(code), subject_(subject_bytes(subject)), size_(subject.size()), data_(borrowed) {
    if (data_ == nullptr) {
      owned_data_.reset(new_match_data());
      data_ = owned_data_.get();
    }
  }

  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search() {
    context_.reset();  // it points at the stack
    JitStackPool::shared().give_back(std::move(stack_));
  }

  // PCRE2's result: positive for a match, PCRE2_ERROR_NOMATCH, or another error.
  int run(std::size_t offset) {
    while (true) {
      const std::uint32_t options = engine_ == Engine::kInterpreter ? PCRE2_NO_JIT : 0;
      const int result =
          pcre2_match(code_, subject_, size_, offset, options, data_, context_.get());
      if (result != PCRE2_ERROR_JIT_STACKLIMIT || engine_ == Engine::kInterpreter) {
        set_pairs_ = result > 0 ? static_cast<std::size_t>(result) : 0;
        return result;
      }
      escalate();
    }
  }

  const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(data_); }
  // The pairs the last match set: one more than its highest group that took part. The pairs
  // after them hold nothing of this match (on some builds, whatever was in memory).
  std::size_t pair_count() const { return set_pairs_; }

 private:
  enum class Engine { kJitDefaultStack, kJitSizedStack, kInterpreter };

  void escalate() {
    if (engine_ == Engine::kJitDefaultStack) {
      engine_ = Engine::kJitSizedStack;
      context_.reset(pcre2_match_context_create(nullptr));
      stack_ = JitStackPool::shared().take(jit_stack_size_for(size_));
      if (context_ && stack_.stack) {
        pcre2_jit_stack_assign(context_.get(), nullptr, stack_.stack.get());
        return;
      }
    }
    engine_ = Engine::kInterpreter;
    context_.reset();
  }

  const pcre2_code* code_;
  PCRE2_SPTR subject_;
  std::size_t size_;
  pcre2_match_data* data_;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> owned_data_;  // when none was lent
  Engine engine_ = Engine::kJitDefaultStack;
  std::size_t set_pairs_ = 0;
  SizedJitStack stack_;  // from the pool once the default stack ran out
  MatchContext context_;
};

RegexMatch match_from(const Search& search) {
  const PCRE2_SIZE* ovector = search.ovector();
  RegexMatch match{{ovector[0], ovector[1]}, {}};
  for (std::size_t group = 0; group < search.pair_count() && group < match.groups.size(); ++group) {
    if (ovector[2 * group] != PCRE2_UNSET) {
      match.groups[group] = Span{ovector[2 * group], ovector[2 * group + 1]};
    }
  }
  return match;
}

// Appends `replacement` with each `${n}` replaced by group n of the match.
void append_expanded(std::string& out, std::string_view text, std::string_view replacement,
                     const Search& search) {
  const PCRE2_SIZE* ovector = search.ovector();
  std::size_t position = 0;
  while (position < replacement.size()) {
    const std::size_t reference = replacement.find("${", position);
    const std::size_t close =
        reference == std::string_view::npos ? reference : replacement.find('}', reference);
    if (close == std::string_view::npos) {
      out.append(replacement.substr(position));
      return;
    }
    out.append(replacement.substr(position, reference - position));
    std::size_t group = 0;
    bool is_number = close > reference + 2;
    for (std::size_t index = reference + 2; index < close && is_number; ++index) {
      const char digit = replacement[index];
      is_number = digit >= '0' && digit <= '9' && group < RegexMatch::kMaxGroups + 1;
      group = group * 10 + static_cast<std::size_t>(digit - '0');
    }
    if (!is_number) {
      out.append(replacement.substr(reference, close + 1 - reference));
    } else if (group < search.pair_count() && ovector[2 * group] != PCRE2_UNSET) {
      out.append(text.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]));
    }
    position = close + 1;
  }
}

std::size_t possible_first_bytes_of(const pcre2_code* code) {
  std::uint32_t first_type = 0;
  pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &first_type);
  if (first_type == 1) {
    return 2;  // one code unit, perhaps in either case
  }
  const std::uint8_t* bitmap = nullptr;
  pcre2_pattern_info(code, PCRE2_INFO_FIRSTBITMAP, &bitmap);
  if (bitmap == nullptr) {
    return 256;
  }
  std::size_t count = 0;
  for (std::size_t byte = 0; byte < 32; ++byte) {
    count += static_cast<std::size_t>(std::popcount(bitmap[byte]));
  }
  return count;
}

}  // namespace

pcre2_match_data* SearchScratch::match_data() {
  if (!match_data_)
    match_data_.reset(new_match_data());
  return match_data_.get();
}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  // `$` is the end of the whole text: without DOLLAR_ENDONLY it also matches before a final
  // line feed, so "message\n" would count as the key "message".
  std::unique_ptr<pcre2_code, CodeDeleter> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, nullptr));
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

Regex::Regex(std::unique_ptr<pcre2_code, CodeDeleter> code)
    : code_(std::move(code)), possible_first_bytes_(possible_first_bytes_of(code_.get())) {}

std::expected<std::optional<RegexMatch>, RegexFailure> Regex::find(std::string_view subject,
                                                                   std::size_t offset,
                                                                   SearchScratch* scratch) const {
  Search search(code_.get(), subject, scratch != nullptr ? scratch->match_data() : nullptr);
  const int result = search.run(offset);
  if (result == PCRE2_ERROR_NOMATCH) {
    return std::nullopt;
  }
  if (result < 0) {
    return std::unexpected(RegexFailure{result});
  }
  return match_from(search);
}

std::expected<bool, RegexFailure> Regex::replace_all(std::string& text,
                                                     std::string_view replacement) const {
  const auto region = replace_all_region(text, replacement);
  if (!region) {
    return std::unexpected(region.error());
  }
  return region->has_value();
}

std::expected<std::optional<Span>, RegexFailure> Regex::replace_all_region(
    std::string& text, std::string_view replacement, MatchStarts* starts,
    SearchScratch* scratch) const {
  const auto start_at_or_after = [&](std::size_t from) -> std::optional<std::size_t> {
    return starts != nullptr ? starts->next(text, from) : from;
  };
  const std::optional<std::size_t> first_start = start_at_or_after(0);
  if (!first_start) {
    return std::nullopt;
  }
  Search search(code_.get(), text, scratch != nullptr ? scratch->match_data() : nullptr);
  int result = search.run(*first_start);
  // Most texts hold no match and are then neither copied nor rewritten.
  if (result == PCRE2_ERROR_NOMATCH) {
    return std::nullopt;
  }
  // Written into the scratch's spare buffer, which then keeps the old text's for the next call.
  std::string own_output;
  std::string& output = scratch != nullptr ? scratch->spare_ : own_output;
  output.clear();
  output.reserve(text.size() + replacement.size());
  std::size_t position = 0;
  std::optional<Span> region;
  while (result >= 0) {
    const PCRE2_SIZE begin = search.ovector()[0];
    const PCRE2_SIZE end = search.ovector()[1];
    output.append(text, position, begin - position);
    const std::size_t replaced_at = output.size();
    append_expanded(output, text, replacement, search);
    region = Span{region ? region->begin : replaced_at, output.size()};
    position = end;
    if (end == begin) {
      if (end == text.size()) {
        break;
      }
      output += text[end];
      position = end + 1;
    }
    const std::optional<std::size_t> next_start = start_at_or_after(position);
    if (!next_start) {
      break;
    }
    result = search.run(*next_start);
  }
  if (result < 0 && result != PCRE2_ERROR_NOMATCH) {
    return std::unexpected(RegexFailure{result});
  }
  output.append(text, position);
  text.swap(output);
  return region;
}

}  // namespace client_log
