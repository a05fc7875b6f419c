// The install script as the program carries it, and the install step built from it. The
// script itself needs Windows PowerShell and cannot run here; its syntax is checked against a
// PowerShell grammar by the install_script_syntax suite.
#include "src/commands/install_script.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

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

// How often `part` occurs in `text`.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(InstallScript, HoldsEachPlaceholderOnlyAsASingleQuotedString) {
  // Anywhere else (a comment, a double-quoted string) a value would not be a literal.
  const std::string_view text = install_script_template();
  for (const std::string_view placeholder : {kCloudPlaceholder, kChannelPlaceholder}) {
    const std::string quoted = "'" + std::string(placeholder) + "'";
    EXPECT_EQ(count_of(text, quoted), 1u) << placeholder;
    EXPECT_EQ(count_of(text, placeholder), 1u) << placeholder;
  }
}

struct LiteralCase {
  std::string value;
  std::string literal;
};

TEST(InstallScript, ValuesBecomeSingleQuotedLiteralsThatNoValueCanEnd) {
  const std::vector<LiteralCase> cases = {
      {"https://c.example", "'https://c.example'"},
      {"", "''"},
      {"'", "''''"},
      {"https://c.test/'+$(New-Item x)+'", "'https://c.test/''+$(New-Item x)+'''"},
      // PowerShell ends a single-quoted string at a typographic single quote too.
      {"a\u2018b\u2019c\u201Ad\u201Be", "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'"},
      // Neighbours of those quotes, and a cut-off sequence, stay as they are.
      {"\u2017\u201C\u2026", "'\u2017\u201C\u2026'"},
      {"a\xE2\x80", "'a\xE2\x80'"},
      // Nothing else is special inside single quotes.
      {"$(x) `n \"q\" %PATH%\r\n@'", "'$(x) `n \"q\" %PATH%\r\n@'''"},
  };
  for (const auto& [value, literal] : cases)
    EXPECT_EQ(powershell_single_quoted(value), literal) << value;
}

TEST(InstallScript, FillingReplacesEachQuotedPlaceholderOnceByItsLiteral) {
  const std::string_view script_template =
      "# '__CLOUD__' and '__CHANNEL__'\r\n$cloud = '__CLOUD__'\r\n$channel = '__CHANNEL__'\r\n"
      "$bare = \"__CLOUD__\"\r\n";
  EXPECT_EQ(fill_install_script(script_template, "https://c.example", "stable"),
            "# 'https://c.example' and 'stable'\r\n$cloud = 'https://c.example'\r\n"
            "$channel = 'stable'\r\n$bare = \"__CLOUD__\"\r\n");
  // One pass: a value that holds a placeholder, quoted or not, stays as it is.
  EXPECT_EQ(fill_install_script("$cloud = '__CLOUD__'; $channel = '__CHANNEL__'", "'__CHANNEL__'",
                                "__CLOUD__"),
            "$cloud = '''__CHANNEL__'''; $channel = '__CLOUD__'");
}

TEST(InstallScript, PreparationFillsTheCompiledInScript) {
  const std::string script = prepare_install_script("https://c.test/'x", "stable");
  EXPECT_EQ(script.find(kCloudPlaceholder), std::string::npos);
  EXPECT_EQ(script.find(kChannelPlaceholder), std::string::npos);
  EXPECT_NE(script.find("\r\n$cloud = 'https://c.test/''x'\r\n"), std::string::npos);
  EXPECT_NE(script.find("\r\n$channel = 'stable'\r\n"), std::string::npos);
}

TEST(InstallScript, CommandLineFitsWhatWindowsCanStart) {
  // The script travels as one argument: Windows starts no command line over 32767 UTF-16
  // units, and each double quote of the script takes a backslash more there.
  const auto command =
      install_step_command("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                           prepare_install_script("https://velmora.example", "stable"));
  const std::string line =
      platform::windows_command_line(command.program.string(), command.arguments);
  std::size_t utf16_units = 0;
  for (const char byte : line) {
    const auto unit = static_cast<unsigned char>(byte);
    if ((unit & 0xC0) != 0x80)  // one per character, two past the basic plane
      utf16_units += unit >= 0xF0 ? 2 : 1;
  }
  EXPECT_LT(utf16_units, 32767u);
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
