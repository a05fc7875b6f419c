#include "platform/thread.h"

#include <windows.h>

#include <memory>

#include "platform/os_error.h"
#include "platform/windows/unique_handle.h"

namespace platform {
namespace {

DWORD WINAPI run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return 0;
}

DWORD WINAPI run_owned_body(void* body) {
  const std::unique_ptr<std::move_only_function<void()>> owned(
      static_cast<std::move_only_function<void()>*>(body));
  (*owned)();
  return 0;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
  // Without the reservation flag the size would only be the first commit, and the stack would
  // stay at the size the executable's header reserves.
  windows::UniqueHandle thread(CreateThread(nullptr, stack_bytes, run_body, &body,
                                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid())
    return std::unexpected(last_os_error_text());
  // The thread uses `body` from this frame, so there is no way out before it has ended; a wait
  // on a valid thread handle without a time limit returns only then.
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body) {
  auto owned = std::make_unique<std::move_only_function<void()>>(std::move(body));
  // The handle is closed at once: the thread runs on, and its body frees itself.
  windows::UniqueHandle thread(CreateThread(nullptr, 0, run_owned_body, owned.get(), 0, nullptr));
  if (!thread.valid())
    return std::unexpected(last_os_error_text());
  owned.release();
  return {};
}

}  // namespace platform
