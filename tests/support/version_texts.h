// The shared table of version texts (tests/support/version_texts.json), compiled into the test
// program so that it is read the same way wherever the suite runs, under Wine too.
#pragma once

#include <string_view>

namespace velmora {

std::string_view version_texts_json();

}  // namespace velmora
