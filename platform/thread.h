// A thread with a chosen stack size, run to its end before the call returns.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace platform {

// Runs `body` on a new thread with `stack_bytes` of stack and waits for it. Fails with the
// OS error text when the thread cannot be created; `body` must not throw.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body);

}  // namespace platform
