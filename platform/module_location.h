// Where a code address lies among the process's loaded modules (the program and its shared
// libraries or DLLs), in the terms a symbolizer needs to find it again in that module's own
// file: the module's file name, the address's offset from where the module was loaded, and the
// module's build identity, which tells one build of a file from another of the same name.
//
// The identity is written as text: "build id <hex>" from the ELF GNU build-id note or from the
// CodeView record of a PE image's debug directory (its 16 signature bytes as stored, then its
// age as 8 hex digits); "time stamp <8 hex digits>" from a PE header that has no CodeView record
// but a time stamp; empty when the module has neither.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace platform {

struct ModuleLocation {
  std::string module_name;  // the file name only: no folder, so no user's name either
  std::uintptr_t offset = 0;
  std::string identity;
};

// None when no loaded module holds `address`.
std::optional<ModuleLocation> module_location(const void* address);

// "<module name>+0x<offset in hex>", then " (<identity>)" when there is one.
inline std::string module_location_text(const ModuleLocation& location) {
  char offset[24];
  std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(location.offset));
  std::string text = location.module_name + offset;
  if (!location.identity.empty())
    text += " (" + location.identity + ")";
  return text;
}

}  // namespace platform
