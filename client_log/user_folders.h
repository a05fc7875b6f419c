// The running user's own folders in log texts. Wherever one of them stands as a whole path (not
// inside a longer name), it becomes "~" before the redaction patterns run: the patterns know
// only the usual places of home folders, while a profile may lie anywhere (another drive, a
// server, /root) and its name may hold spaces. The search is a plain scan for each folder's
// text, cheap enough for every text of every record.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace client_log {

class UserFolders {
 public:
  // No more are looked for; the system names at most four.
  static constexpr std::size_t kMaxFolders = 8;

  // Looks for none.
  UserFolders() = default;

  // Looks for `folders`, written as absolute paths. Trailing separators are ignored; a folder
  // that is then empty or a bare drive ("C:") is left out, as it would stand for every path.
  // With `ignore_case_and_slash` (Windows) ASCII letters match in either case and "/" and "\"
  // match each other; otherwise the bytes must be equal.
  UserFolders(const std::vector<std::string>& folders, bool ignore_case_and_slash);

  // The folders looked for, longest first.
  const std::vector<std::string>& folders() const { return folders_; }

  // Replaces each occurrence of a folder in `text` by "~", the longest where several start at
  // the same place. An occurrence counts when it does not continue a name before it (no ASCII
  // letter, digit, ".", "_", "-", "~", "$", "%" or non-ASCII byte directly in front) and when
  // the text ends after it or goes on with a separator, a quote, a control character or one of
  // `:;,)]}>|<`. A space does not end it: "/home/Jo" in "/home/Jo Ann/x" is another folder.
  // The text is only copied when it changes. Gives whether it changed.
  bool replace_in(std::string& text) const;

 private:
  std::size_t next_occurrence(std::size_t folder, std::string_view text, std::size_t from) const;
  bool occurs_at(const std::string& folder, std::string_view text, std::size_t at) const;

  std::vector<std::string> folders_;
  bool ignore_case_and_slash_ = false;
};

}  // namespace client_log
