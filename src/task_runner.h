// The async runtime the shells share: every task runs on a thread of its own, so no number of
// long tasks (each blocked on its own child process) can keep another from running. A fault
// escaping a task is reported and ends only that task.
#pragma once

#include <functional>

namespace velmora {

void run_detached_task(std::function<void()> task);

}  // namespace velmora
