// The async runtime the shells share: every task runs on a thread of its own, so no number of
// long tasks (each blocked on its own child process) can keep another from running. A fault
// escaping a task is reported and ends only that task. When no thread can be created (memory
// or thread limits), the task is not run and the OS error text comes back.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace velmora {

std::expected<void, std::string> run_detached_task(std::function<void()> task);

}  // namespace velmora
