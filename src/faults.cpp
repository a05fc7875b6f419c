#include "src/faults.h"

#include <cstdio>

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

}  // namespace velmora
