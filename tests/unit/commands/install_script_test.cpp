// The install script as the program carries it, and the install step built from it. The
// script itself needs Windows PowerShell and cannot run here; its syntax is checked against a
// PowerShell grammar by the install_script_syntax suite.
#include "src/commands/install_script.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace velmora {
namespace {

TEST(InstallScript, IsCarriedWithCrLfLineEndsOnly) {
  const std::string_view text = install_script_template();
  ASSERT_GT(text.size(), 4000u);
  EXPECT_TRUE(text.ends_with("\r\n"));
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\n') {
      ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << "bare line feed at byte " << at;
    }
    if (text[at] == '\r') {
      ASSERT_TRUE(at + 1 < text.size() && text[at + 1] == '\n') << "bare CR at byte " << at;
    }
  }
}

TEST(InstallScript, HoldsBothPlaceholdersAndEveryFailureMessage) {
  const std::string text(install_script_template());
  const std::vector<std::string> expected = {
      "$cloud = '__CLOUD__'",
      "$channel = '__CHANNEL__'",
      "'The release catalog names no version.'",
      "\"Release $version has no build for $target.\"",
      "\"The download does not match the catalog's checksum.\"",
      "\"velmora.exe is not signed by velmora's developer.\"",
      "'Cannot install the release.'",
      "'Cannot put velmora on the PATH.'",
      "\"velmora $version is installed. To add this computer: velmora up --cloud $cloud --code "
      "<code>\"",
      "\"Installing velmora $version...\"",
  };
  for (const auto& part : expected)
    EXPECT_NE(text.find(part), std::string::npos) << part;
}

TEST(InstallScript, KeepsTheChosenValuesInTheirExpectedShape) {
  const std::string text(install_script_template());
  std::smatch match;
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(\$downloads = '(https://[^']+)')")));
  EXPECT_TRUE(match[1].str().ends_with("/velmora")) << match[1];

  // Twelve arcs, 58 characters.
  ASSERT_TRUE(std::regex_search(text, match, std::regex(R"(\$identity = '([0-9.]+)')")));
  EXPECT_EQ(match[1].length(), 58);
  EXPECT_TRUE(std::regex_match(match[1].str(), std::regex(R"([0-9]+(\.[0-9]+){11})")));

  // Two roots, each a SHA-1 thumbprint in upper-case hexadecimal.
  ASSERT_TRUE(std::regex_search(
      text, match,
      std::regex(R"(\$roots = @\(\r\n  '([0-9A-F]{40})',\r\n  '([0-9A-F]{40})'\r\n\))")));
  EXPECT_NE(match[1], match[2]);
}

TEST(InstallScript, PreparationFillsEveryCloudThenEveryChannelPlaceholder) {
  const std::string script = prepare_install_script("https://c.example", "stable");
  EXPECT_EQ(script.find(kCloudPlaceholder), std::string::npos);
  EXPECT_EQ(script.find(kChannelPlaceholder), std::string::npos);
  EXPECT_NE(script.find("$cloud = 'https://c.example'"), std::string::npos);
  EXPECT_NE(script.find("$channel = 'stable'"), std::string::npos);
  // The comment that names the cloud is filled in too.
  EXPECT_NE(script.find("https://c.example/install.ps1"), std::string::npos);

  // Channel second: a placeholder that the cloud's value brings in is filled as well.
  const std::string odd = prepare_install_script("https://__CHANNEL__.example", "beta");
  EXPECT_NE(odd.find("$cloud = 'https://beta.example'"), std::string::npos);
  // A value that holds its own placeholder is not filled again and again.
  const std::string self = prepare_install_script("__CLOUD__", "__CHANNEL__");
  EXPECT_NE(self.find("$cloud = '__CLOUD__'"), std::string::npos);
}

TEST(InstallScript, StepRunsTheInterpreterWithTheScriptAsItsLastArgument) {
  const auto command = install_step_command("/opt/ps/pwsh", "the script");
  EXPECT_EQ(command.program, std::filesystem::path("/opt/ps/pwsh"));
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                      "-Command", "the script"}));
}

}  // namespace
}  // namespace velmora
