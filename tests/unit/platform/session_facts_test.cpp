// POSIX: the session facts from os-release, sysfs, the locale variables and uname.
#ifndef _WIN32

#include "platform/session_facts.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "platform/posix/session_facts_parsing.h"

namespace {

using platform::posix::device_model_from_parts;
using platform::posix::language_tag_from_locale_name;
using platform::posix::os_version_from_os_release;
using platform::posix::user_language_tag;

TEST(OsRelease, PrettyNameElseNameAndVersion) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION=\"12 (bookworm)\"\n"
       "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"# comment\nNAME=Fedora\nVERSION='39 (Workstation)'\n", "Fedora 39 (Workstation)"},
      {"NAME=\"Arch Linux\"\nPRETTY_NAME=\"\"\n", "Arch Linux"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ there\"\n", "Say \"hi\" \\ there"},
      {"ID=alpine\r\n", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os_version_from_os_release(c.text), c.expected) << c.text;
}

TEST(DeviceModel, JoinsWhatIsReadable) {
  using Text = std::optional<std::string>;
  EXPECT_EQ(device_model_from_parts(Text("LENOVO\n"), Text("20XW\n")), "LENOVO 20XW");
  EXPECT_EQ(device_model_from_parts(std::nullopt, Text("20XW\n")), "20XW");
  EXPECT_EQ(device_model_from_parts(Text("QEMU\n"), Text("  \n")), "QEMU");
  EXPECT_EQ(device_model_from_parts(std::nullopt, std::nullopt), std::nullopt);
}

TEST(LanguageTag, FromLocaleNames) {
  using Tag = std::optional<std::string>;
  const std::pair<const char*, Tag> cases[] = {
      {"en_US.UTF-8", "en-US"}, {"de_DE", "de-DE"},
      {"sr_RS@latin", "sr-RS"}, {"fr", "fr"},
      {"C", std::nullopt},      {"C.UTF-8", std::nullopt},
      {"POSIX", std::nullopt},  {"", std::nullopt},
      {"e", std::nullopt},      {"en_US;rm -rf", std::nullopt},
      {"12_34", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(language_tag_from_locale_name(name), expected) << name;
  }
}

TEST(LanguageTag, FirstSetVariableDecides) {
  using Variables = std::map<std::string, std::string, std::less<>>;
  struct Case {
    Variables variables;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {{{"LANGUAGE", "pt_BR:pt:en"}, {"LANG", "en_US.UTF-8"}}, "pt-BR"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fr-FR"},
      {{{"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "ja-JP"},
      {{{"LANG", "en_GB.UTF-8"}}, "en-GB"},
      {{{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end())
        return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(user_language_tag(lookup), c.expected);
  }
}

TEST(SessionFacts, DescribeThisProcessAndMachine) {
  const auto facts = platform::read_session_facts();
  struct utsname names {};
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(facts.platform, "linux");
  EXPECT_EQ(facts.arch, names.machine);
  EXPECT_EQ(facts.pid, ::getpid());
}

}  // namespace

#endif  // _WIN32
