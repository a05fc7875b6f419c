// The build version given to the client log library: the own version, "+", and the short source
// revision the program was built from. Release builds stamp their commit; other builds carry a
// fixed revision, so that a new commit rebuilds nothing in them.
#pragma once

#include <string>

namespace velmora {

std::string build_version();

}  // namespace velmora
