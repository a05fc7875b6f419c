// The shipped programs import only DLLs that Windows always takes from its own folder, so a
// DLL planted beside a program (in Downloads, say) is never loaded before `main` runs; and a
// system DLL loaded later by name comes from System32 even when a file of its name lies
// beside the program.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/child_process.h"
#include "platform/windows/system_library.h"
#include "tests/support/child_role.h"
#include "tests/webview2/standin_client.h"

namespace {

// The DLLs that the KnownDLLs key of Windows 10 and 11 names (the loader maps them from the
// system folder only, whatever the search order), and ntdll, which every process has mapped
// before any of its own DLLs. In lower case.
const std::set<std::string> kKnownDlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ole32.dll",    "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",  "shlwapi.dll",
    "user32.dll",   "wldap32.dll",  "ws2_32.dll",   "ntdll.dll",
};

constexpr std::size_t kImportDirectory = 1;  // IMAGE_DIRECTORY_ENTRY_IMPORT

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads a `T` at `offset` of `image`; none past its end.
template <class T>
std::optional<T> read_at(const std::vector<char>& image, std::size_t offset) {
  if (offset > image.size() || image.size() - offset < sizeof(T))
    return std::nullopt;
  T value;
  std::memcpy(&value, image.data() + offset, sizeof(T));
  return value;
}

// The file offset of the relative virtual address `rva`; none outside every section.
std::optional<std::size_t> file_offset(const std::vector<char>& image, std::size_t sections,
                                       std::size_t count, DWORD rva) {
  for (std::size_t index = 0; index < count; ++index) {
    auto section =
        read_at<IMAGE_SECTION_HEADER>(image, sections + index * sizeof(IMAGE_SECTION_HEADER));
    if (!section)
      return std::nullopt;
    const DWORD start = section->VirtualAddress;
    const DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
    if (rva >= start && rva - start < size)
      return std::size_t{section->PointerToRawData} + (rva - start);
  }
  return std::nullopt;
}

// The names of the DLLs a 64-bit program's import table names, in lower case; an error text
// when the file is not such a program.
std::variant<std::vector<std::string>, std::string> imported_dlls(
    const std::filesystem::path& program) {
  std::ifstream file(program, std::ios::binary);
  const std::vector<char> image{std::istreambuf_iterator<char>(file), {}};
  auto dos = read_at<IMAGE_DOS_HEADER>(image, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE)
    return "no program at " + program.string();
  const auto nt_offset = static_cast<std::size_t>(dos->e_lfanew);
  auto nt = read_at<IMAGE_NT_HEADERS64>(image, nt_offset);
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    return "not a 64-bit program: " + program.string();
  }
  const std::size_t sections = nt_offset + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                               nt->FileHeader.SizeOfOptionalHeader;
  const std::size_t count = nt->FileHeader.NumberOfSections;
  const IMAGE_DATA_DIRECTORY directory = nt->OptionalHeader.DataDirectory[kImportDirectory];
  std::vector<std::string> names;
  if (directory.VirtualAddress == 0)
    return names;
  auto table = file_offset(image, sections, count, directory.VirtualAddress);
  if (!table)
    return std::string("the import table lies outside every section");
  for (std::size_t entry = *table;; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    auto descriptor = read_at<IMAGE_IMPORT_DESCRIPTOR>(image, entry);
    if (!descriptor)
      return std::string("the import table runs past the end of the file");
    if (descriptor->Name == 0)
      break;
    auto name = file_offset(image, sections, count, descriptor->Name);
    if (!name)
      return std::string("an import names a DLL outside every section");
    const char* start = image.data() + *name;
    names.push_back(lower(std::string(start, strnlen(start, image.size() - *name))));
  }
  return names;
}

TEST(ShippedPrograms, ImportOnlyDllsWindowsTakesFromItsOwnFolder) {
  const auto folder = webview2_test::test_folder();
  for (const char* relative : {VELMORA_GUI_RELATIVE, VELMORA_HEADLESS_RELATIVE}) {
    const auto program = (folder / relative).lexically_normal();
    const auto read = imported_dlls(program);
    ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(read))
        << std::get<std::string>(read);
    const auto& names = std::get<std::vector<std::string>>(read);
    EXPECT_FALSE(names.empty()) << program;  // every program imports kernel32 at least
    for (const std::string& name : names)
      EXPECT_TRUE(kKnownDlls.contains(name)) << program.filename() << " imports " << name;
  }
}

constexpr const char* kRoleLoadSystemLibraries = "load-system-libraries";
constexpr std::array<const wchar_t*, 3> kLoadedAtRunTime = {L"winhttp.dll", L"bcrypt.dll",
                                                            L"dbghelp.dll"};

// In a fresh process, where none of them is loaded yet: where each library came from, one
// path a line.
std::optional<int> play_role(std::string_view role) {
  if (role != kRoleLoadSystemLibraries)
    return std::nullopt;
  std::string paths;
  for (const wchar_t* name : kLoadedAtRunTime) {
    HMODULE module = platform::windows::system_library(name);
    wchar_t path[MAX_PATH] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, MAX_PATH) == 0)
      return 3;
    paths += lower(std::filesystem::path(path).string()) + "\n";
  }
  test_support::write_raw(test_support::Stream::kOutput, paths);
  return 0;
}

const bool role_played = [] {
  test_support::play_child_role_if_asked(play_role);
  return true;
}();

TEST(SystemLibraries, AreTakenFromTheSystemFolderNeverFromBesideTheProgram) {
  // A valid DLL under each name beside this program, as an earlier download would leave it.
  const auto folder = webview2_test::test_folder();
  std::vector<std::filesystem::path> planted;
  for (const wchar_t* name : kLoadedAtRunTime) {
    planted.push_back(folder / name);
    std::filesystem::copy_file(webview2_test::standin_library(), planted.back(),
                               std::filesystem::copy_options::overwrite_existing);
  }
  test_support::ChildRole role(kRoleLoadSystemLibraries);
  auto run = platform::run_to_end(role.command());
  for (const auto& file : planted)
    std::filesystem::remove(file);

  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->stderr_bytes;
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::string system_folder = lower(std::filesystem::path(system).string());
  std::string expected;
  for (const wchar_t* name : kLoadedAtRunTime)
    expected += system_folder + "\\" + lower(std::filesystem::path(name).string()) + "\n";
  EXPECT_EQ(run->stdout_bytes, expected);
}

}  // namespace
