#include "src/core/app_exit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/child_process.h"

namespace velmora {

[[noreturn]] void end_process(int status) {
  platform::kill_all_children();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velmora
