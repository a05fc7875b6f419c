// LiteralScan: a table of the byte pairs that can start a literal, then a full comparison only
// where one does. Most bytes of a log text start none, so the pass costs about one table look
// per byte.
#include "client_log/literal_scan.h"

#include <algorithm>
#include <bit>
#include <map>
#include <utility>

#include "client_log/ascii.h"

namespace client_log::redaction {
namespace {

using Byte = unsigned char;

std::string lower_case(std::string_view text) {
  std::string lowered(text);
  // Stored any_case literals are lower case, so comparisons lower only the text's side.
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  return lowered;
}

// The byte itself, and in another case where it has one and case does not count.
std::string_view forms_of(char character, bool any_case, std::array<char, 2>& storage) {
  // For 'k' with any_case the view is "kK"; for '7' both forms are equal and the view holds one
  // byte; without any_case it holds the byte as given.
  storage = {ascii_lower(character), ascii_upper(character)};
  if (!any_case)
    storage[0] = character;
  const bool two = any_case && storage[0] != storage[1];
  return {storage.data(), two ? 2U : 1U};
}

bool equal_any_case(std::string_view text, std::string_view literal) {
  return std::ranges::equal(
      text, literal, [](char left, char right) { return ascii_lower(left) == ascii_lower(right); });
}

bool contains_any_case(std::string_view text, std::string_view literal) {
  // front() needs a non-empty literal; holds_one_of skips empty ones before calling. A literal
  // that starts with a non-letter is searched in one pass.
  const char lower = ascii_lower(literal.front());
  const char upper = ascii_upper(literal.front());
  const std::array<char, 2> cases{lower, upper};
  for (const char first : std::string_view(cases.data(), lower == upper ? 1 : 2)) {
    // The loop also stops once too few bytes remain for the whole literal.
    for (std::size_t at = text.find(first);
         at != std::string_view::npos && at + literal.size() <= text.size();
         at = text.find(first, at + 1)) {
      if (equal_any_case(text.substr(at, literal.size()), literal))
        return true;
    }
  }
  return false;
}

std::size_t list_number(LiteralScan::Lists list) {
  // A list is a single bit, so its trailing-zero count is its number: 1 << 3 gives 3, the index
  // into Found::first_at.
  return static_cast<std::size_t>(std::countr_zero(list));
}

bool has_literals(std::span<const std::string_view> literals) {
  return !std::ranges::all_of(literals, &std::string_view::empty);
}

bool holds_one_of(std::string_view text, std::span<const std::string_view> literals,
                  bool any_case) {
  bool has_literal = false;
  for (const std::string_view literal : literals) {
    if (literal.empty())
      continue;
    has_literal = true;
    if (any_case ? contains_any_case(text, literal) : text.find(literal) != std::string_view::npos)
      return true;
  }
  // A list made only of empty literals asks for nothing, so the text passes it.
  return !has_literal;
}

}  // namespace

bool Prefilter::may_match(std::string_view text) const {
  // and_one_of is always compared byte for byte, whatever any_case says.
  return holds_one_of(text, one_of, any_case) && holds_one_of(text, and_one_of, false);
}

LiteralScan::LiteralScan(std::span<const Prefilter> prefilters) {
  std::size_t used = 0;
  // Each call hands out the next bit: 1, 2, 4 and so on.
  const auto new_list = [&used] { return Lists{1} << used++; };
  for (const Prefilter& prefilter : prefilters) {
    const bool has_one_of = has_literals(prefilter.one_of);
    const bool has_and_one_of = has_literals(prefilter.and_one_of);
    Needs needs;
    // Without room for its lists a prefilter always passes.
    if (used + (has_one_of ? 1 : 0) + (has_and_one_of ? 1 : 0) <= kMaxLists) {
      if (has_one_of) {
        const Lists list = new_list();
        add_list(prefilter.one_of, prefilter.any_case, list);
        needs.lists |= list;
        needs.first_list = list;
        needs.lead = prefilter.lead;
      }
      if (has_and_one_of) {
        const Lists list = new_list();
        add_list(prefilter.and_one_of, false, list);
        needs.lists |= list;
      }
    }
    prefilters_.push_back(needs);
  }
  // Sets are built only once every list has been added.
  index_literals();
  for (Needs& needs : prefilters_) {
    const auto in_list = [&needs](const Literal& literal) {
      return literal.list == needs.first_list;
    };
    // A one_of list left with one literal after empty ones are dropped records that literal, so
    // next_literal can use find.
    if (needs.first_list != 0 && std::ranges::count_if(literals_, in_list) == 1)
      needs.only_literal =
          static_cast<std::size_t>(std::ranges::find_if(literals_, in_list) - literals_.begin());
  }
}

std::optional<std::string_view> LiteralScan::single_exact_literal(std::size_t index) const {
  if (index >= prefilters_.size() || prefilters_[index].only_literal == kNoLiteral)
    return std::nullopt;
  const Literal& literal = literals_[prefilters_[index].only_literal];
  if (literal.any_case)
    return std::nullopt;
  return literal.text;
}

template <typename Take>
void LiteralScan::each_occurrence(std::string_view text, std::size_t from, const Lists& lists,
                                  Take take) const {
  // Bytes are read unsigned so that pair_index gets values 0 to 255.
  const auto* bytes = reinterpret_cast<const Byte*>(text.data());
  // The literals of `set` that stand at `at`; true once `take` has had enough.
  const auto offer = [&](std::size_t at, std::uint16_t set) {
    for (std::size_t member = set_begin_[set]; member < set_begin_[set + 1U]; ++member) {
      const Literal& literal = literals_[set_members_[member]];
      // `lists` is a reference that is read for every member, so when `take` clears bits (find's
      // pending), later literals of those lists are skipped.
      if ((lists & literal.list) != 0 && occurs_at(literal, text, at) && take(at, literal))
        return true;
    }
    return false;
  };
  if (from >= text.size())
    return;
  // The last byte apart, so that the loop reads its pair without a test of the text's end.
  const std::size_t last = text.size() - 1;
  for (std::size_t at = from; at < last; ++at) {
    const std::uint16_t set = set_at(bytes[at], bytes[at + 1]);
    if (set != 0 && offer(at, set)) [[unlikely]]
      return;
  }
  // The last byte is paired with 0, as one-byte literals were indexed with every second byte. A
  // longer literal whose set this is fails occurs_at for lack of room.
  if (const std::uint16_t set = set_at(bytes[last], 0); set != 0)
    (void)offer(last, set);
}

std::optional<std::size_t> LiteralScan::next_literal(std::string_view text, std::size_t index,
                                                     std::size_t from) const {
  const Lists list = first_list(index);
  // With no one_of list there is no literal to wait for, so a match may start at `from`.
  if (list == 0)
    return from;
  if (const std::optional<std::string_view> literal = single_exact_literal(index)) {
    const std::size_t at = text.find(*literal, std::min(from, text.size()));
    return at == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(at);
  }
  std::optional<std::size_t> found;
  // Positions come left to right, so the first one taken is the earliest literal of the list.
  each_occurrence(text, from, list, [&found](std::size_t at, const Literal&) {
    found = at;
    return true;
  });
  return found;
}

LiteralStarts::LiteralStarts(const LiteralScan& scan, std::size_t index,
                             const LiteralScan::Found& found, bool after_each_match)
    : scan_(scan),
      index_(index),
      no_literal_before_((found.lists & scan.first_list(index)) != 0
                             ? found.first_at[list_number(scan.first_list(index))]
                             : 0),
      after_each_match_(after_each_match) {}

std::optional<std::size_t> LiteralStarts::next(std::string_view text, std::size_t from) {
  // The first call always looks for a literal. Later calls look again only with after_each_match;
  // otherwise they return `from` unchanged.
  if (std::exchange(asked_, true) && !after_each_match_)
    return from;
  const std::optional<std::size_t> literal =
      scan_.next_literal(text, index_, std::max(from, no_literal_before_));
  if (!literal)
    return std::nullopt;
  const std::size_t lead = scan_.lead(index_);
  // An unbounded lead, or a literal within lead bytes of the text's start, gives no bound. With
  // lead 4: a literal at 10 and from 3 give max(3, 6) = 6; a literal at 3 gives from.
  if (lead == Prefilter::kUnboundedLead || *literal <= lead)
    return from;
  return std::max(from, *literal - lead);
}

void LiteralScan::add_list(std::span<const std::string_view> literals, bool any_case, Lists list) {
  for (const std::string_view literal : literals) {
    if (literal.empty())
      continue;
    // longest_ covers the literals of every list.
    literals_.push_back({any_case ? lower_case(literal) : std::string(literal), any_case, list});
    longest_ = std::max(longest_, literal.size());
  }
}

void LiteralScan::index_literals() {
  // std::map keeps the pairs in ascending order, so sets are numbered the same way on every run.
  std::map<std::size_t, std::vector<std::uint16_t>> literals_at_pair;
  for (std::size_t index = 0; index < literals_.size(); ++index) {
    const Literal& literal = literals_[index];
    const auto member = static_cast<std::uint16_t>(index);
    std::array<char, 2> first_storage{};
    std::array<char, 2> second_storage{};
    for (const char first : forms_of(literal.text[0], literal.any_case, first_storage)) {
      // A one-byte literal is entered under all 256 following bytes, for each of its case forms.
      if (literal.text.size() == 1) {
        for (unsigned second = 0; second < 256; ++second)
          literals_at_pair[pair_index(static_cast<Byte>(first), static_cast<Byte>(second))]
              .push_back(member);
        continue;
      }
      for (const char second : forms_of(literal.text[1], literal.any_case, second_storage))
        literals_at_pair[pair_index(static_cast<Byte>(first), static_cast<Byte>(second))].push_back(
            member);
    }
  }
  // Pairs with the same literals share one set.
  std::map<std::vector<std::uint16_t>, std::uint16_t> set_of_members;
  // Set 0 is the empty range [0, 0). A new set takes number size() - 1, and its end is pushed
  // after its members: the first new set spans set_begin_[1] to set_begin_[2].
  set_begin_ = {0, 0};
  for (const auto& [pair, members] : literals_at_pair) {
    const auto [found, is_new] =
        set_of_members.try_emplace(members, static_cast<std::uint16_t>(set_begin_.size() - 1));
    if (is_new) {
      set_members_.insert(set_members_.end(), members.begin(), members.end());
      set_begin_.push_back(static_cast<std::uint32_t>(set_members_.size()));
    }
    // Pairs missing from the map keep the 0 they were built with, the empty set.
    starts_[pair] = found->second;
  }
}

bool LiteralScan::occurs_at(const Literal& literal, std::string_view text, std::size_t at) {
  // Subtracting rather than adding at and the length keeps the test from overflowing.
  if (text.size() - at < literal.text.size())
    return false;
  const std::string_view candidate = text.substr(at, literal.text.size());
  if (!literal.any_case)
    return candidate == literal.text;
  return equal_any_case(candidate, literal.text);
}

void LiteralScan::find(std::string_view text, std::size_t offset, Lists wanted,
                       Found& found) const {
  // Lists already in `found` are not searched again, so repeated calls scan only for new lists.
  Lists pending = wanted & ~found.lists;
  if (pending == 0)
    return;
  each_occurrence(text, 0, pending, [&](std::size_t at, const Literal& literal) {
    found.lists |= literal.list;
    // `offset` turns a place in this piece into one in the whole text. Only each list's first
    // occurrence is recorded, since the list then leaves `pending`.
    found.first_at[list_number(literal.list)] = offset + at;
    pending &= ~literal.list;
    return pending == 0;
  });
}

}  // namespace client_log::redaction
