#include "src/faults.h"

#include <cstdio>

#include "src/app_exit.h"

namespace velmora {

std::string describe_exception(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown fault";
  }
}

void report_fault(std::string_view message) {
  std::fprintf(stderr, "velmora: fault: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

void install_fault_exit() {
  std::set_terminate([] {
    const std::exception_ptr fault = std::current_exception();
    report_fault(fault ? describe_exception(fault) : "terminate called without an exception");
    end_process(kFaultExitStatus);
  });
}

}  // namespace velmora
