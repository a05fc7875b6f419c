// A file that one process appends to line after line while other processes append to it too and
// rotate it (rename it away) under a lock file of their own. Where the platform allows, the file
// stays open between appends, so that a line costs a look at the path and one write instead of
// an open, a write and a close.
//
// Before each append the caller looks at the path (current_size), under its lock when it has
// it: when the path no longer names the file kept open (renamed away, deleted, replaced), that
// file is closed and the append opens the path anew, so a line never goes into a file rotated
// away before the look. Whatever moves the path after the look (the caller's own rotation) must
// be followed by another look. An append with no look since the previous append opens anew too.
//
// Links and anything that is not a regular file are refused as append_to_file refuses them: the
// look does not follow a link, and the open neither follows one nor waits on a FIFO.
//
// Windows keeps nothing open: the look is one GetFileAttributesExW and each append opens, writes
// and closes as append_to_file does. Telling whether a path still names an open handle's file
// would take an open of the path there, which saves nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_append.h"

namespace platform {

class AppendingFile {
 public:
  explicit AppendingFile(std::filesystem::path path);
  AppendingFile(AppendingFile&&) noexcept;
  AppendingFile& operator=(AppendingFile&&) noexcept;
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;
  ~AppendingFile();

  // The size of the regular file at the path now; none when it is missing, a link, anything
  // else that is not a regular file, or cannot be queried. Decides which file the next append
  // writes to.
  std::optional<std::uintmax_t> current_size();

  // Appends all of `bytes` to the file the last look found at the path, or, when that was
  // another file than the one kept open or there was no look, to the path opened anew (created
  // if missing). All or nothing with other writers excluded, one write otherwise, as
  // append_to_file.
  std::expected<void, std::string> append(std::string_view bytes,
                                          OtherWriters others = OtherWriters::kExcluded);

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Handle;  // what the platform keeps between appends
  std::filesystem::path path_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace platform
