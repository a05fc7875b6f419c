// The folders a Windows program must not take from where it was started: its own working
// folder once it has moved to the safe one, and DbgHelp's symbol search path, which must name
// the program's folder only (neither the working folder nor _NT_SYMBOL_PATH).
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/stack_trace.h"
#include "platform/working_folder.h"

namespace {

std::wstring folder_key(std::wstring folder) {
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
    folder.pop_back();
  CharUpperBuffW(folder.data(), static_cast<DWORD>(folder.size()));
  return folder;
}

std::wstring current_folder() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  return std::wstring(folder, length < MAX_PATH ? length : 0);
}

// Puts the process in the temporary folder (a stand-in for Downloads) and back afterwards.
class StartedFromTemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    started_in_ = current_folder();
    wchar_t temporary[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temporary), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(temporary));
    temporary_ = temporary;
  }
  void TearDown() override { SetCurrentDirectoryW(started_in_.c_str()); }

  std::wstring started_in_;
  std::wstring temporary_;
};

TEST_F(StartedFromTemporaryFolder, SafeWorkingFolderIsTheSystemFolder) {
  wchar_t system_folder[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system_folder, MAX_PATH), 0u);
  EXPECT_EQ(folder_key(platform::safe_working_folder().wstring()), folder_key(system_folder));

  ASSERT_TRUE(platform::use_safe_working_folder());
  EXPECT_EQ(folder_key(current_folder()), folder_key(system_folder));
}

TEST_F(StartedFromTemporaryFolder, SymbolSearchPathIsTheProgramsFolderOnly) {
  SetEnvironmentVariableW(L"_NT_SYMBOL_PATH", L"srv*C:\\planted-symbols");
  SetEnvironmentVariableW(L"_NT_ALTERNATE_SYMBOL_PATH", L"C:\\planted-alternate");
  // The first trace sets DbgHelp up, from whatever folder and environment it then finds.
  const std::string trace = platform::capture_stack_trace();
  SetEnvironmentVariableW(L"_NT_SYMBOL_PATH", nullptr);
  SetEnvironmentVariableW(L"_NT_ALTERNATE_SYMBOL_PATH", nullptr);
  EXPECT_FALSE(trace.empty());

  // DbgHelp is loaded by now; its own report of the search path it was given.
  const HMODULE dbghelp = GetModuleHandleW(L"dbghelp.dll");
  ASSERT_NE(dbghelp, nullptr);
  using GetSearchPath = BOOL(WINAPI*)(HANDLE, PWSTR, DWORD);
  const auto get_search_path = reinterpret_cast<GetSearchPath>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "SymGetSearchPathW")));
  ASSERT_NE(get_search_path, nullptr);
  wchar_t search_path[4096] = {};
  ASSERT_TRUE(get_search_path(GetCurrentProcess(), search_path, 4096));

  wchar_t program[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(length, 0u);
  std::wstring program_folder(program, length);
  program_folder.resize(program_folder.find_last_of(L"\\/"));
  EXPECT_EQ(folder_key(search_path), folder_key(program_folder));
}

}  // namespace

#endif  // _WIN32
