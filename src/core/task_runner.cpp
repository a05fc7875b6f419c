#include "src/core/task_runner.h"

#include "platform/thread.h"
#include "src/core/faults.h"

namespace velmora {

std::expected<void, std::string> run_detached_task(std::function<void()> task) {
  // Tasks are never joined: the program ends without waiting for them, and whatever children
  // they own are killed on the way out.
  return platform::start_detached_thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      report_fault(std::current_exception());
    }
  });
}

}  // namespace velmora
