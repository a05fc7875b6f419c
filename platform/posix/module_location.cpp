#include "platform/module_location.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstring>
#include <string_view>

namespace platform {
namespace {

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t index = 0; index < size; ++index) {
    text += kDigits[bytes[index] >> 4];
    text += kDigits[bytes[index] & 0xf];
  }
  return text;
}

// Notes are padded to 4 bytes in 64-bit ELF files as in 32-bit ones.
constexpr std::size_t padded(std::size_t size) {
  return (size + 3) & ~std::size_t{3};
}

// The GNU build-id note among the notes of one PT_NOTE segment, as hex.
std::string build_id_in_notes(const unsigned char* notes, std::size_t size) {
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name_at = at + sizeof header;
    const std::size_t description_at = name_at + padded(header.n_namesz);
    const std::size_t next = description_at + padded(header.n_descsz);
    if (next > size || next <= at)
      break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(notes + name_at, "GNU", 4) == 0) {
      return hex_of(notes + description_at, header.n_descsz);
    }
    at = next;
  }
  return {};
}

struct BuildIdSearch {
  std::uintptr_t address;
  std::string build_id;
  bool found_module = false;
};

// Finds the module whose loaded segments hold the address and reads its build id from its
// mapped notes (the notes segment is always loaded).
int search_module(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<BuildIdSearch*>(data);
  bool holds_address = false;
  for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[index];
    const std::uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && search->address >= start &&
        search->address - start < segment.p_memsz) {
      holds_address = true;
    }
  }
  if (!holds_address)
    return 0;
  search->found_module = true;
  for (ElfW(Half) index = 0; index < info->dlpi_phnum; ++index) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[index];
    if (segment.p_type != PT_NOTE)
      continue;
    const auto* notes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    search->build_id = build_id_in_notes(notes, segment.p_memsz);
    if (!search->build_id.empty())
      break;
  }
  return 1;
}

}  // namespace

std::optional<ModuleLocation> module_location(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
    return std::nullopt;
  ModuleLocation location;
  location.module_name = file_name_of(info.dli_fname != nullptr ? info.dli_fname : "");
  location.offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  BuildIdSearch search{reinterpret_cast<std::uintptr_t>(address), {}};
  ::dl_iterate_phdr(search_module, &search);
  if (!search.build_id.empty())
    location.identity = "build id " + search.build_id;
  return location;
}

}  // namespace platform
