#include "platform/module_location.h"

#include <windows.h>

#include <cstring>
#include <string_view>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

std::string file_name_of(std::string_view path) {
  const auto separator = path.find_last_of("\\/");
  return std::string(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string module_path(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return windows::wide_to_utf8(path);
    }
    path.resize(path.size() * 2);
  }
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

// The CodeView record ("RSDS", a 16-byte signature, a 4-byte age, a file name) that the linker
// writes with a build id. Read from the loaded image, where the record's section is mapped.
std::string codeview_identity(const unsigned char* image, const IMAGE_NT_HEADERS64& headers) {
  const IMAGE_DATA_DIRECTORY& directory =
      headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DEBUG];
  if (headers.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_DEBUG ||
      directory.VirtualAddress == 0) {
    return {};
  }
  const std::size_t entries = directory.Size / sizeof(IMAGE_DEBUG_DIRECTORY);
  for (std::size_t index = 0; index < entries; ++index) {
    IMAGE_DEBUG_DIRECTORY entry;
    std::memcpy(&entry, image + directory.VirtualAddress + index * sizeof entry, sizeof entry);
    constexpr std::size_t kRecordHead = 4 + 16 + 4;
    if (entry.Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry.AddressOfRawData == 0 ||
        entry.SizeOfData < kRecordHead) {
      continue;
    }
    const unsigned char* record = image + entry.AddressOfRawData;
    if (std::memcmp(record, "RSDS", 4) != 0)
      continue;
    DWORD age = 0;
    std::memcpy(&age, record + 20, sizeof age);
    char age_text[12];
    std::snprintf(age_text, sizeof age_text, "%08lx", static_cast<unsigned long>(age));
    return "build id " + hex_of(record + 4, 16) + age_text;
  }
  return {};
}

std::string image_identity(HMODULE module) {
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image, sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE)
    return {};
  IMAGE_NT_HEADERS64 headers;
  std::memcpy(&headers, image + dos.e_lfanew, sizeof headers);
  if (headers.Signature != IMAGE_NT_SIGNATURE ||
      headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return {};
  }
  if (std::string identity = codeview_identity(image, headers); !identity.empty())
    return identity;
  if (headers.FileHeader.TimeDateStamp == 0)
    return {};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "time stamp %08lx",
                static_cast<unsigned long>(headers.FileHeader.TimeDateStamp));
  return stamp;
}

}  // namespace

std::optional<ModuleLocation> module_location(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return std::nullopt;
  }
  ModuleLocation location;
  location.module_name = file_name_of(module_path(module));
  location.offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
  location.identity = image_identity(module);
  return location;
}

}  // namespace platform
