// Files that a write has created but not yet put in place (the new file beside a destination
// that `replace_file_contents` renames over it). When the program ends in the middle of such a
// write (a termination request, a fault on another thread), the orderly end removes them, so
// that no half-written file stays behind in a folder the user sees. Portable.
#pragma once

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform {
namespace unfinished_detail {

struct List {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

inline List& list() {
  static List instance;
  return instance;
}

}  // namespace unfinished_detail

// Notes `path` as unfinished for as long as it lives: from just after the file was created
// until it has been renamed into place or removed.
class UnfinishedFile {
 public:
  explicit UnfinishedFile(std::filesystem::path path) : path_(std::move(path)) {
    auto& list = unfinished_detail::list();
    std::lock_guard lock(list.mutex);
    list.paths.push_back(path_);
  }
  ~UnfinishedFile() {
    auto& list = unfinished_detail::list();
    std::lock_guard lock(list.mutex);
    if (const auto found = std::ranges::find(list.paths, path_); found != list.paths.end())
      list.paths.erase(found);
  }
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

 private:
  std::filesystem::path path_;
};

// Removes every file noted as unfinished. For the program's last moments: safe from any thread,
// never fails. The write that created a file may still go on; its rename then fails, or came
// first and left a whole file in place.
inline void remove_unfinished_files() noexcept {
  auto& list = unfinished_detail::list();
  std::lock_guard lock(list.mutex);
  for (const auto& path : list.paths) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

}  // namespace platform
