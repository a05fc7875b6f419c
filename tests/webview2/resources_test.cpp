// The program's resources as Windows reads them from velmora-gui.exe: a GUI program with the
// application icon in four sizes, the manifest's requests, and its version information.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/webview2/standin_client.h"

namespace {

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = webview2_test::test_folder() / VELMORA_GUI_RELATIVE;
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << path_.string();
  }
  void TearDown() override {
    if (module_ != nullptr)
      FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr)
      return {};
    HGLOBAL loaded = LoadResource(module_, found);
    const auto* bytes = static_cast<const char*>(LockResource(loaded));
    return std::string(bytes, SizeofResource(module_, found));
  }

  std::filesystem::path path_;
  HMODULE module_ = nullptr;
};

TEST_F(Program, IsAWindowsGuiProgramWithoutAConsole) {
  HANDLE file =
      CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::string head(4096, '\0');
  DWORD read = 0;
  ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, nullptr);
  CloseHandle(file);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head.data());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head.data() + dos->e_lfanew);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

TEST_F(Program, CarriesTheIconInFourSizes) {
  // RT_GROUP_ICON: a header, then one 14-byte entry per image whose first byte is the width
  // (0 for 256).
  const std::string group = resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));
  ASSERT_GE(group.size(), 6u);
  const auto count = static_cast<unsigned char>(group[4]);
  ASSERT_EQ(group.size(), 6u + 14u * count);
  std::set<int> widths;
  for (unsigned index = 0; index < count; ++index) {
    const auto width = static_cast<unsigned char>(group[6 + 14 * index]);
    widths.insert(width == 0 ? 256 : width);
  }
  EXPECT_EQ(widths, (std::set<int>{16, 32, 48, 256}));
}

TEST_F(Program, TheManifestAsksForWhatTheProgramNeeds) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  for (const char* request : {
           R"(level="asInvoker")", ">PerMonitorV2<", ">true/pm<", ">UTF-8</activeCodePage>",
           ">true</longPathAware>", R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
       }) {
    EXPECT_NE(manifest.find(request), std::string::npos) << request;
  }
}

TEST_F(Program, CarriesItsVersionInformation) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, block.data()));
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
      return std::wstring();
    return std::wstring(value, length > 0 ? length - 1 : 0);
  };
  EXPECT_EQ(text(L"ProductName"), L"Velmora");
  EXPECT_EQ(text(L"ProductVersion"), L"0.4.10");
  EXPECT_EQ(text(L"OriginalFilename"), L"velmora-gui.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(4, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, 10));
}

}  // namespace
