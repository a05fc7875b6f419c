#include "platform/program_arguments.h"

namespace platform {

std::vector<std::string> program_arguments(int count, char** narrow_arguments) {
  return std::vector<std::string>(narrow_arguments, narrow_arguments + count);
}

}  // namespace platform
