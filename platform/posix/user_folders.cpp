#include "platform/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

namespace platform {
namespace {

std::optional<std::string> home_in_user_database() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096U);
  passwd entry{};
  passwd* found = nullptr;
  // A buffer too small for the entry gives ERANGE: grow it, within reason.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < 1024U * 1024U) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || entry.pw_dir == nullptr)
    return std::nullopt;
  return std::string(entry.pw_dir);
}

}  // namespace

std::vector<std::string> user_home_folders() {
  std::vector<std::string> named;
  if (auto home = environment_variable("HOME"); home && !home->empty() && home->front() == '/')
    named.push_back(*home);
  if (auto home = home_in_user_database(); home && !home->empty() && home->front() == '/')
    named.push_back(*home);
  std::vector<std::string> folders = named;
  for (const std::string& folder : named) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (!error)
      folders.push_back(real.string());
  }
  return folders;
}

}  // namespace platform
