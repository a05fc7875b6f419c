#include "platform/thread.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/windows/unique_handle.h"

namespace platform {
namespace {

DWORD WINAPI run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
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

}  // namespace platform
