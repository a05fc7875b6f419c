#include "src/app_exit.h"

#include <cstdio>
#include <cstdlib>

namespace velmora {

[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velmora
