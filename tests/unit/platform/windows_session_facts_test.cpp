// Session facts on Windows come from the machine's registry: the text values that exist are
// joined with single spaces, missing and non-text ones are left out.
#ifdef _WIN32

#include "platform/session_facts.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

namespace {

// Gives one HKLM value a new content (or removes it) and puts back what was there before.
class RegistryValueOverride {
 public:
  RegistryValueOverride(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key_, name_, RRF_RT_ANY, &type_, nullptr, &size) ==
        ERROR_SUCCESS) {
      previous_.emplace(size);
      RegGetValueW(HKEY_LOCAL_MACHINE, key_, name_, RRF_RT_ANY, &type_, previous_->data(), &size);
    }
  }
  ~RegistryValueOverride() {
    if (previous_) {
      RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_, name_, type_, previous_->data(),
                      static_cast<DWORD>(previous_->size()));
    } else {
      remove();
    }
  }
  RegistryValueOverride(const RegistryValueOverride&) = delete;
  RegistryValueOverride& operator=(const RegistryValueOverride&) = delete;

  bool set_text(const std::wstring& text) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_, name_, REG_SZ, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  bool set_number(DWORD number) {
    return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_, name_, REG_DWORD, &number, sizeof number) ==
           ERROR_SUCCESS;
  }
  void remove() { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key_, name_); }

 private:
  const wchar_t* key_;
  const wchar_t* name_;
  DWORD type_ = REG_NONE;
  std::optional<std::vector<BYTE>> previous_;
};

constexpr const wchar_t* kVersionKey = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";
constexpr const wchar_t* kBiosKey = LR"(HARDWARE\DESCRIPTION\System\BIOS)";

class WindowsSessionFacts : public testing::Test {
 protected:
  void SetUp() override {
    // Writing HKLM needs an administrator (Wine's user is one); elsewhere there is nothing to
    // set up the cases with.
    if (!product_.set_text(L"probe"))
      GTEST_SKIP() << "HKLM is not writable for this user";
  }

  RegistryValueOverride product_{kVersionKey, L"ProductName"};
  RegistryValueOverride display_version_{kVersionKey, L"DisplayVersion"};
  RegistryValueOverride build_{kVersionKey, L"CurrentBuild"};
  RegistryValueOverride maker_{kBiosKey, L"SystemManufacturer"};
  RegistryValueOverride model_{kBiosKey, L"SystemProductName"};
};

TEST_F(WindowsSessionFacts, VersionAndModelJoinTheTextValuesThatExist) {
  ASSERT_TRUE(product_.set_text(L"Windows 11 Pro"));
  ASSERT_TRUE(display_version_.set_text(L"23H2"));
  ASSERT_TRUE(build_.set_text(L"22631"));
  ASSERT_TRUE(maker_.set_text(L"Contoso"));
  ASSERT_TRUE(model_.set_text(L"Laptop \u00C9dition"));
  auto facts = platform::read_session_facts();
  EXPECT_EQ(facts.os_version, "Windows 11 Pro 23H2 22631");
  EXPECT_EQ(facts.device_model,
            "Contoso Laptop \xC3\x89"
            "dition");
  EXPECT_EQ(facts.platform, "windows");
  EXPECT_EQ(facts.pid, static_cast<std::int64_t>(GetCurrentProcessId()));
}

TEST_F(WindowsSessionFacts, MissingAndNonTextValuesAreLeftOut) {
  ASSERT_TRUE(product_.set_text(L"Windows 10 Pro"));
  display_version_.remove();
  ASSERT_TRUE(build_.set_number(19045));
  maker_.remove();
  ASSERT_TRUE(model_.set_text(L"Virtual Machine"));
  auto facts = platform::read_session_facts();
  EXPECT_EQ(facts.os_version, "Windows 10 Pro");
  EXPECT_EQ(facts.device_model, "Virtual Machine");
}

TEST_F(WindowsSessionFacts, LocaleIsALanguageName) {
  auto facts = platform::read_session_facts();
  ASSERT_TRUE(facts.locale);
  // A name like "en-US": letters first, no terminator carried over from the API's list.
  EXPECT_GE(facts.locale->size(), 2u);
  EXPECT_EQ(facts.locale->find('\0'), std::string::npos);
  EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(facts.locale->front())));
}

}  // namespace

#endif  // _WIN32
