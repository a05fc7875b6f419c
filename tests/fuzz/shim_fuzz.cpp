// The shim's bytes: any content names a valid version or nothing, never a crash, and what it
// names can never lead a path out of the versions folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/client/install_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view shim(reinterpret_cast<const char*>(data), size);
  const auto version = velmora::version_named_by_shim(shim);
  if (!version)
    return 0;
  if (!velmora::parse_version(*version) ||
      version->find_first_not_of("0123456789.-nightly") != std::string_view::npos ||
      version->find("..") != std::string_view::npos)
    std::abort();
  return 0;
}
