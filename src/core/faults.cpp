#include "src/core/faults.h"

#include <cstdio>

#include "client_log/panic.h"
#include "platform/stack_trace.h"
#include "src/core/app_exit.h"

namespace velmora {
namespace {

// The hook in place before the log's own: the fault on standard error.
void print_fault(const client_log::PanicInfo& fault) {
  std::fprintf(stderr, "velmora: fault: %s\n", fault.message.c_str());
  std::fflush(stderr);
}

}  // namespace

std::string describe_exception(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    return text != nullptr ? text : "unknown fault";
  } catch (...) {
    return "unknown fault";
  }
}

void report_fault(std::string_view message) {
  client_log::run_panic_hook({std::string(message), std::nullopt, std::nullopt});
}

void report_fault(std::exception_ptr fault) {
  client_log::run_panic_hook(
      {describe_exception(fault), std::nullopt, platform::stack_where_thrown(fault)});
}

void install_fault_exit() {
  // The printer goes first in line only where no hook is in place yet: a log that started
  // earlier keeps its own hook in front.
  if (client_log::PanicHook earlier = client_log::set_panic_hook(print_fault))
    client_log::set_panic_hook(std::move(earlier));
  std::set_terminate([] {
    if (const std::exception_ptr fault = std::current_exception()) {
      report_fault(fault);
    } else {
      report_fault("terminate called without an exception");
    }
    end_process(kFaultExitStatus);
  });
}

}  // namespace velmora
