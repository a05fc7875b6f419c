#include "platform/windows/inherit_only.h"

#include <utility>

#include "platform/os_error.h"

namespace platform::windows {

std::expected<InheritOnly, std::string> InheritOnly::of(std::span<HANDLE> handles) {
  InheritOnly list;
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  list.storage_.resize(size);
  auto* attributes = list.get();
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    return std::unexpected(last_os_error_text());
  }
  list.initialized_ = true;
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                 handles.size_bytes(), nullptr, nullptr)) {
    return std::unexpected(last_os_error_text());
  }
  return list;
}

InheritOnly::InheritOnly(InheritOnly&& other) noexcept
    : storage_(std::move(other.storage_)), initialized_(std::exchange(other.initialized_, false)) {}

InheritOnly::~InheritOnly() {
  if (initialized_)
    DeleteProcThreadAttributeList(get());
}

LPPROC_THREAD_ATTRIBUTE_LIST InheritOnly::get() {
  return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
}

}  // namespace platform::windows
