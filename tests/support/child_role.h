// A child program for tests that needs no shell or other tool: the test program itself. A role
// named in an environment variable, set while a `ChildRole` lives and inherited at the spawn,
// makes the started copy play that role before GoogleTest's main runs, and exit with what the
// role returns. Each test source that starts such children calls `play_child_role_if_asked`
// from a static initializer of its own with the roles it knows.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace test_support {

inline constexpr const char* kChildRoleVariable = "VELMORA_TEST_CHILD_ROLE";

inline std::filesystem::path own_program() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
#else
  return std::filesystem::read_symlink("/proc/self/exe");
#endif
}

enum class Stream { kOutput, kError };

// Writes all of `bytes` unaltered: no C runtime buffering or line-end translation between.
inline void write_raw(Stream stream, std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    DWORD written = 0;
    const HANDLE handle =
        GetStdHandle(stream == Stream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
      std::_Exit(90);
#else
    const auto written = ::write(stream == Stream::kOutput ? 1 : 2, bytes.data(), bytes.size());
    if (written < 0)
      std::_Exit(90);
#endif
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// All of standard input, read to its end.
inline std::string read_all_input() {
  std::string bytes;
  char buffer[4096];
  while (true) {
#ifdef _WIN32
    DWORD count = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &count, nullptr) ||
        count == 0) {
      return bytes;
    }
#else
    const auto count = ::read(0, buffer, sizeof buffer);
    if (count <= 0)
      return bytes;
#endif
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

// How many arguments this process got after its program name.
inline int argument_count() {
#ifdef _WIN32
  return __argc - 1;
#else
  std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
  int ends = 0;
  for (int byte; file != nullptr && (byte = std::fgetc(file)) != EOF;)
    ends += byte == '\0';
  if (file != nullptr)
    std::fclose(file);
  return ends - 1;
#endif
}

inline void set_role_variable(const char* value) {
#ifdef _WIN32
  // The Win32 block, not only the C runtime's copy: that block is what a child inherits.
  // Names and roles are ASCII, so each byte is its own UTF-16 unit.
  const std::string_view name = kChildRoleVariable;
  const std::string_view role = value != nullptr ? value : "";
  SetEnvironmentVariableW(
      std::wstring(name.begin(), name.end()).c_str(),
      value != nullptr ? std::wstring(role.begin(), role.end()).c_str() : nullptr);
#else
  if (value != nullptr)
    ::setenv(kChildRoleVariable, value, 1);
  else
    ::unsetenv(kChildRoleVariable);
#endif
}

// When this process was started in a role that `play` knows, plays it and exits with the code
// `play` gives; otherwise returns at once (`play` gives none for a role it does not know, which
// another source of the same program may). The variable is cleared before the role is played,
// so that what the role starts in turn is not taken for a child of the test.
inline void play_child_role_if_asked(std::optional<int> (*play)(std::string_view role)) {
  const char* role = std::getenv(kChildRoleVariable);
  if (role == nullptr || *role == '\0')
    return;
  const std::string name = role;
  set_role_variable(nullptr);
  if (const auto code = play(name))
    std::_Exit(*code);
  set_role_variable(name.c_str());
}

// Children started while this lives play `role`.
class ChildRole {
 public:
  explicit ChildRole(const char* role) { set_role_variable(role); }
  ~ChildRole() { set_role_variable(nullptr); }
  ChildRole(const ChildRole&) = delete;
  ChildRole& operator=(const ChildRole&) = delete;

  platform::ProcessCommand command(std::vector<std::string> arguments = {}) const {
    return {own_program(), std::move(arguments)};
  }
};

}  // namespace test_support
