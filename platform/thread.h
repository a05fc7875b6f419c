// Threads beyond what std::thread gives: one with a chosen stack size, run to its end before
// the call returns, and one that nobody waits for.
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

// Runs `body` on a new thread that is never joined. Fails with the OS error text when the
// thread cannot be created; `body` must not throw. On Windows this is the system's own thread:
// there, a std::thread detached after it was created races with its own end when it ends at
// once, and the lost race corrupts the record of another thread (seen as hangs and crashes in
// the threading library under load).
std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body);

}  // namespace platform
