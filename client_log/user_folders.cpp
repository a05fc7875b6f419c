#include "client_log/user_folders.h"

#include <algorithm>

#include "client_log/ascii.h"
#include "client_log/utf8.h"

namespace client_log {
namespace {

bool is_separator(char character, bool either_slash) {
  return character == '/' || (either_slash && character == '\\');
}

bool same_character(char in_text, char in_folder, bool ignore_case_and_slash) {
  if (!ignore_case_and_slash)
    return in_text == in_folder;
  if (is_separator(in_text, true) && is_separator(in_folder, true))
    return true;
  return ascii_lower(in_text) == ascii_lower(in_folder);
}

// The first of either byte at or after `from`. Not find_first_of, which looks the set up
// anew for every byte of the text.
std::size_t find_either(std::string_view text, std::array<char, 2> forms, std::size_t from) {
  if (forms[0] == forms[1])
    return text.find(forms[0], from);
  for (std::size_t at = from; at < text.size(); ++at) {
    if (text[at] == forms[0] || text[at] == forms[1])
      return at;
  }
  return std::string_view::npos;
}

bool continues_a_name(char before) {
  const auto byte = static_cast<unsigned char>(before);
  return byte >= 0x80 || (before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') ||
         (before >= '0' && before <= '9') ||
         std::string_view("._-~$%").find(before) != std::string_view::npos;
}

bool ends_a_path(char after) {
  const auto byte = static_cast<unsigned char>(after);
  return byte < 0x20 || byte == 0x7F ||
         std::string_view("/\\\"'`:;,)]}>|<").find(after) != std::string_view::npos;
}

bool same_folder(const std::string& left, const std::string& right, bool ignore_case_and_slash) {
  return std::ranges::equal(
      left, right, [&](char a, char b) { return same_character(a, b, ignore_case_and_slash); });
}

}  // namespace

UserFolders::UserFolders(const std::vector<std::string>& folders, bool ignore_case_and_slash)
    : ignore_case_and_slash_(ignore_case_and_slash) {
  for (const std::string& named : folders) {
    // As it would stand in a redacted text, where ill-formed bytes are already replaced.
    std::string folder = repair_utf8(named);
    while (!folder.empty() && is_separator(folder.back(), ignore_case_and_slash))
      folder.pop_back();
    const bool bare_drive = ignore_case_and_slash && folder.size() == 2 && folder[1] == ':';
    if (folder.empty() || bare_drive || folders_.size() == kMaxFolders)
      continue;
    const bool known = std::ranges::any_of(folders_, [&](const std::string& kept) {
      return same_folder(kept, folder, ignore_case_and_slash);
    });
    if (!known)
      folders_.push_back(std::move(folder));
  }
  std::ranges::stable_sort(folders_, [](const std::string& left, const std::string& right) {
    return left.size() > right.size();
  });
}

bool UserFolders::occurs_at(const std::string& folder, std::string_view text,
                            std::size_t at) const {
  if (text.size() - at < folder.size())
    return false;
  for (std::size_t index = 0; index < folder.size(); ++index) {
    if (!same_character(text[at + index], folder[index], ignore_case_and_slash_))
      return false;
  }
  const std::size_t end = at + folder.size();
  return (at == 0 || !continues_a_name(text[at - 1])) &&
         (end == text.size() || ends_a_path(text[end]));
}

std::size_t UserFolders::next_occurrence(std::size_t folder_index, std::string_view text,
                                         std::size_t from) const {
  const std::string& folder = folders_[folder_index];
  // Byte for byte, the library's search for the whole folder finds the candidates, rather than
  // every place of its first byte (every slash of every path). Otherwise they are found by the
  // first character in each of its forms, a fast scan.
  const char first = folder.front();
  std::array<char, 2> forms{first, first};
  if (is_separator(first, true)) {
    forms = {'/', '\\'};
  } else if (const char lower = ascii_lower(first); lower >= 'a' && lower <= 'z') {
    forms = {lower, static_cast<char>(lower - 'a' + 'A')};
  }
  const auto candidate_at_or_after = [&](std::size_t at) {
    return ignore_case_and_slash_ ? find_either(text, forms, at) : text.find(folder, at);
  };
  for (std::size_t at = candidate_at_or_after(from); at != std::string_view::npos;
       at = candidate_at_or_after(at + 1)) {
    if (occurs_at(folder, text, at))
      return at;
  }
  return std::string_view::npos;
}

bool UserFolders::replace_in(std::string& text) const {
  constexpr std::size_t kNone = std::string_view::npos;
  std::array<std::size_t, kMaxFolders> next{};
  bool any = false;
  for (std::size_t index = 0; index < folders_.size(); ++index) {
    next[index] = next_occurrence(index, text, 0);
    any = any || next[index] != kNone;
  }
  if (!any)
    return false;
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t copied = 0;
  while (true) {
    // The earliest occurrence; folders are longest first, so the first of equals is longest.
    std::size_t chosen = kNone;
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      if (next[index] != kNone && (chosen == kNone || next[index] < next[chosen]))
        chosen = index;
    }
    if (chosen == kNone)
      break;
    const std::size_t begin = next[chosen];
    replaced.append(text, copied, begin - copied);
    replaced += '~';
    copied = begin + folders_[chosen].size();
    // Occurrences that overlap the one replaced are looked for again after it; the others
    // stand, so each folder's scan goes through the text once.
    for (std::size_t index = 0; index < folders_.size(); ++index) {
      if (next[index] != kNone && next[index] < copied)
        next[index] = next_occurrence(index, text, copied);
    }
  }
  replaced.append(text, copied);
  text.swap(replaced);
  return true;
}

}  // namespace client_log
