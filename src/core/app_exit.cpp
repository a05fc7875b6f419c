/*
 * Ends the process at once after killing children, removing unfinished files and flushing output.
 */
#include "src/core/app_exit.h"

#include <cstdio>
#include <cstdlib>

#include "platform/child_process.h"
#include "platform/unfinished_files.h"

namespace velmora {

[[noreturn]] void end_process(int status) {
  platform::kill_all_children();
  platform::remove_unfinished_files();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace velmora
