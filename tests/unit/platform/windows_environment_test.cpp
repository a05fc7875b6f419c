// Environment variables and the LOCALAPPDATA root on Windows: set, empty and missing are three
// different answers, and values are UTF-8 whatever their length.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/user_data_root.h"
#include "platform/windows/wide_text.h"

namespace {

using platform::windows::utf8_to_wide;

// Sets (or, with none, removes) one variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(utf8_to_wide(name)) {
    wchar_t previous[32767];
    const DWORD length = GetEnvironmentVariableW(name_.c_str(), previous, 32767);
    if (length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
      previous_ = std::wstring(previous, length);
    }
    SetEnvironmentVariableW(name_.c_str(), value ? utf8_to_wide(*value).c_str() : nullptr);
  }
  ~ScopedVariable() {
    SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> previous_;
};

TEST(WindowsEnvironment, VariablesComeBackAsSetInUtf8) {
  const std::optional<std::string> values[] = {
      std::nullopt, std::string(), std::string("C:\\Users\\J\xC3\xBCrgen\\AppData\\Local"),
      std::string(5000, 'x'),  // longer than any first guess at the size
  };
  for (const auto& value : values) {
    ScopedVariable variable("VELMORA_TEST_VARIABLE", value);
    EXPECT_EQ(platform::environment_variable("VELMORA_TEST_VARIABLE"), value);
  }
}

TEST(WindowsUserDataRoot, IsLocalAppDataWhenSet) {
  {
    ScopedVariable variable("LOCALAPPDATA", "C:\\Users\\J\xC3\xBCrgen\\AppData\\Local");
    auto root = platform::user_data_root_from_environment();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->wstring(), L"C:\\Users\\J\u00FCrgen\\AppData\\Local");
  }
  for (const auto& unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedVariable variable("LOCALAPPDATA", unusable);
    EXPECT_FALSE(platform::user_data_root_from_environment());
  }
}

}  // namespace

#endif  // _WIN32
