// The attribute list that lets a started process inherit only the handles it names, however
// many other inheritable handles this process holds at the time (another thread may be
// starting a child of its own). For CreateProcessW with EXTENDED_STARTUPINFO_PRESENT.
// Internal to the Windows implementations and their tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace platform::windows {

class InheritOnly {
 public:
  // The list naming `handles`, which must be inheritable and stay open until the process is
  // created; fails with the OS error text.
  static std::expected<InheritOnly, std::string> of(std::span<HANDLE> handles);

  InheritOnly(InheritOnly&& other) noexcept;
  InheritOnly& operator=(InheritOnly&&) = delete;
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  ~InheritOnly();

  LPPROC_THREAD_ATTRIBUTE_LIST get();

 private:
  InheritOnly() = default;
  std::vector<std::byte> storage_;
  bool initialized_ = false;
};

}  // namespace platform::windows
