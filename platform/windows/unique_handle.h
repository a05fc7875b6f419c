// Owning wrappers for Win32 handles: each closes its handle exactly once, when its owner goes.
// Internal to the Windows implementations; the OS-neutral headers never expose handles.
#pragma once

#include <windows.h>

#include <utility>

namespace platform::windows {

// A kernel object handle closed with CloseHandle. Both "no handle" values the API uses (null
// and INVALID_HANDLE_VALUE) count as empty.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other)
      reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid())
      CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// An open registry key closed with RegCloseKey.
class UniqueRegistryKey {
 public:
  UniqueRegistryKey() = default;
  explicit UniqueRegistryKey(HKEY key) : key_(key) {}
  UniqueRegistryKey(UniqueRegistryKey&& other) noexcept
      : key_(std::exchange(other.key_, nullptr)) {}
  UniqueRegistryKey& operator=(UniqueRegistryKey&& other) noexcept {
    if (this != &other) {
      if (key_ != nullptr)
        RegCloseKey(key_);
      key_ = std::exchange(other.key_, nullptr);
    }
    return *this;
  }
  UniqueRegistryKey(const UniqueRegistryKey&) = delete;
  UniqueRegistryKey& operator=(const UniqueRegistryKey&) = delete;
  ~UniqueRegistryKey() {
    if (key_ != nullptr)
      RegCloseKey(key_);
  }

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace platform::windows
