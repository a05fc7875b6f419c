#include "src/core/task_runner.h"

#include <system_error>
#include <thread>

#include "src/core/faults.h"

namespace velmora {

std::expected<void, std::string> run_detached_task(std::function<void()> task) {
  // Tasks are never joined: the program ends without waiting for them, and whatever children
  // they own are killed on the way out.
  try {
    std::thread([task = std::move(task)] {
      try {
        task();
      } catch (...) {
        report_fault(std::current_exception());
      }
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(error.code().message() + " (os error " +
                           std::to_string(error.code().value()) + ")");
  }
  return {};
}

}  // namespace velmora
