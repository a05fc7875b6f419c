// Which of several prefilters may match a text, found in one pass over it. A prefilter names
// literal texts that every match of its pattern holds (see redaction_table.h); asking each
// prefilter in turn scans the text once per literal and letter case, while this looks at each
// pair of bytes once for all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client_log/regex.h"

namespace client_log::redaction {

// Literal texts of which every match of a pattern holds at least one, letters compared without
// case when `any_case`, and, when `and_one_of` names any, also one of those (compared byte for
// byte). Most log texts hold none of a row's literals, and looking for them costs far less than
// a search: a text without them is not searched. No literals: always searched.
//
// A match starts at most `lead` bytes before the first `one_of` literal it holds, where that is
// bounded: no match can start earlier than that before the text's first such literal, so the
// search can begin there.
struct Prefilter {
  static constexpr std::size_t kUnboundedLead = static_cast<std::size_t>(-1);

  std::array<std::string_view, 10> one_of{};
  bool any_case = false;
  std::array<std::string_view, 2> and_one_of{};
  std::size_t lead = kUnboundedLead;

  // Whether `text` holds what the prefilter asks for, literal by literal: the plain form of
  // what LiteralScan answers for many prefilters at once.
  bool may_match(std::string_view text) const;
};

class LiteralScan {
 public:
  // One bit per list of literals (a prefilter has one or two): set when the text holds one of
  // the list's literals.
  using Lists = std::uint64_t;
  static constexpr std::size_t kMaxLists = 64;

  // What a text was found to hold: the lists of which it holds a literal and, for each, a
  // position at or before the first of them. Only the positions of lists in `lists` are ever
  // set or read; the rest are left unset, since clearing them for every text costs more than
  // scanning a short one.
  struct Found {
    Lists lists = 0;
    std::array<std::size_t, kMaxLists> first_at;
  };

  // Scans for nothing: every prefilter passes every text.
  LiteralScan() = default;
  // Scans for the prefilters' literals. A prefilter beyond the lists' capacity, like an index
  // beyond `prefilters`, always passes.
  explicit LiteralScan(std::span<const Prefilter> prefilters);

  // Adds to `found` the lists of `wanted` that `text` holds, and perhaps some others; `text`
  // starts at `offset` of the whole text that `found` describes. Stops as soon as all of
  // `wanted` are found.
  void find(std::string_view text, std::size_t offset, Lists wanted, Found& found) const;

  // The lists prefilter `index` needs; none when it always passes.
  Lists lists_of(std::size_t index) const {
    return index < prefilters_.size() ? prefilters_[index].lists : 0;
  }
  // Whether prefilter `index` passes a text in which `found` was found.
  bool passes(std::size_t index, const Found& found) const {
    return (found.lists & lists_of(index)) == lists_of(index);
  }
  // The first place at or after `from` where one of prefilter `index`'s `one_of` literals
  // starts, or none; `from` itself when it has none.
  std::optional<std::size_t> next_literal(std::string_view text, std::size_t index,
                                          std::size_t from) const;
  // The prefilter's lead: how far before its first literal a match may start.
  std::size_t lead(std::size_t index) const {
    return index < prefilters_.size() ? prefilters_[index].lead : Prefilter::kUnboundedLead;
  }
  // The `one_of` list's literal when it is a single one compared byte for byte, which
  // next_literal finds by the library's search rather than the scan.
  std::optional<std::string_view> single_exact_literal(std::size_t index) const;
  // The prefilter's `one_of` list; none when it has none.
  Lists first_list(std::size_t index) const {
    return index < prefilters_.size() ? prefilters_[index].first_list : 0;
  }

  // The longest literal's length in bytes: a change to a text can make a literal only within
  // this many bytes less one on either side of the changed part.
  std::size_t longest_literal() const { return longest_; }

 private:
  struct Literal {
    std::string text;  // in lower case when `any_case`
    bool any_case = false;
    Lists list = 0;
  };

  struct Needs {
    Lists lists = 0;
    Lists first_list = 0;  // the `one_of` list
    std::size_t lead = Prefilter::kUnboundedLead;
    std::size_t only_literal = kNoLiteral;  // in literals_, when the list has one literal
  };

  void add_list(std::span<const std::string_view> literals, bool any_case, Lists list);
  static constexpr std::size_t kNoLiteral = static_cast<std::size_t>(-1);
  void index_literals();
  static bool occurs_at(const Literal& literal, std::string_view text, std::size_t at);
  static std::size_t pair_index(unsigned char first, unsigned char second) {
    return first | (std::size_t{second} << 8U);
  }
  // The literals that may start at a byte followed by `second`: none when the set is 0.
  std::uint16_t set_at(unsigned char first, unsigned char second) const {
    return starts_[pair_index(first, second)];
  }
  // Offers each literal of `lists` that stands in `text` at or after `from`, left to right, to
  // `take(at, literal)`, until it returns true. `lists` is read anew at every place, so `take`
  // may narrow it.
  template <typename Take>
  void each_occurrence(std::string_view text, std::size_t from, const Lists& lists,
                       Take take) const;

  std::vector<Needs> prefilters_;
  std::vector<Literal> literals_;
  // For each pair of bytes, the set of literals whose first two bytes it can be (one entry per
  // pair: one load per place scanned), so that a place is compared with those alone, mostly
  // one. One-byte literals are in the sets of every pair they start, the text's end reading as
  // 0. Set 0 is empty; set k's literals are set_members_[set_begin_[k] .. set_begin_[k + 1]).
  // The at most 640 literals (64 lists of 10) make far fewer than 65 536 sets.
  std::vector<std::uint16_t> starts_ = std::vector<std::uint16_t>(256 * 256);
  std::vector<std::uint32_t> set_begin_;
  std::vector<std::uint16_t> set_members_;
  std::size_t longest_ = 0;
};

// Where a prefilter's pattern can start its matches, from where its literals stand: at most
// its lead before the first of them. With `after_each_match`, the same after every match, and
// nowhere once no literal follows; worth it where the engine's own search for a start is
// slower than looking for the literals.
class LiteralStarts final : public MatchStarts {
 public:
  // `found` describes the text to be searched.
  LiteralStarts(const LiteralScan& scan, std::size_t index, const LiteralScan::Found& found,
                bool after_each_match);

  std::optional<std::size_t> next(std::string_view text, std::size_t from) override;

 private:
  const LiteralScan& scan_;
  std::size_t index_;
  std::size_t no_literal_before_;
  bool after_each_match_;
  bool asked_ = false;
};

}  // namespace client_log::redaction
