// The running user's folders in log texts: which occurrences count, in both path forms, and
// the literal scan against a regular expression that states the same rule.
#include "client_log/user_folders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "client_log/regex.h"

namespace client_log {
namespace {

// One case: the text before `replace_in` and the exact text expected after it.
struct TextCase {
  std::string input;
  std::string expected;
};

// The text is taken by value, so `replace_in` edits this function's own string and the edited
// string is returned, leaving the case's input as it was.
std::string replaced(const UserFolders& folders, std::string text) {
  folders.replace_in(text);
  return text;
}

// With the second argument false, bytes are matched exactly: "/ROOT" is not "/root", and a folder
// counts only where no name character comes before it and an end of path follows it.
TEST(UserFolders, ReplacesWholeFoldersInPosixPaths) {
  // Both "/var/home/jdoe" and "/var/home/jdoe/w" are given, so "/var/home/jdoe/w/y" must become
  // "~/y", not "~/w/y": the longer folder wins.
  const UserFolders folders({"/home/Jane Doe", "/root", "/var/home/jdoe", "/var/home/jdoe/w"},
                            false);
  const std::vector<TextCase> cases{
      {"/home/Jane Doe/Downloads/a.zip", "~/Downloads/a.zip"},
      {"saved to /root/out.zip; and /root", "saved to ~/out.zip; and ~"},
      {"'/root' \"/root\" (/root) /root:/root,x", "'~' \"~\" (~) ~:~,x"},
      {"/var/home/jdoe/x and /var/home/jdoe/w/y", "~/x and ~/y"},
      {"file:///root/x\n/root\t/root", "file://~/x\n~\t~"},
      // Inside a longer name, or in a URL's path, it is not the folder.
      {"/rootkit/x /root2 /root.old /home/Jane Doe2/x",
       "/rootkit/x /root2 /root.old /home/Jane Doe2/x"},
      {"https://example.com/root/x a/root ~/root", "https://example.com/root/x a/root ~/root"},
      // A space goes on with the name: "/root" is not the start of "/root dir".
      {"/root dir/x", "/root dir/x"},
      // Bytes are compared as they are here.
      {"/ROOT/x /Root", "/ROOT/x /Root"},
      {"no paths at all", "no paths at all"},
  };
  // Streaming the input after the check names the failing case in the message.
  for (const TextCase& test : cases)
    EXPECT_EQ(replaced(folders, test.input), test.expected) << test.input;
}

// With the second argument true, case and slash direction are ignored in the folder, while the
// separator after it is kept as written: "d:/profiles/JDOE/x" gives "~/x". A name character before
// the folder, as the 'E' in "ED:\Profiles\jdoe", stops the match.
TEST(UserFolders, ReplacesWindowsFoldersInEitherSlashAndAnyCase) {
  const UserFolders folders({"D:\\Profiles\\jdoe", R"(\\fileserver\profiles$\jdoe)",
                             "C:\\Users\\John Smith", "C:\\Documents and Settings\\John Smith"},
                            true);
  const std::vector<TextCase> cases{
      {R"(D:\Profiles\jdoe\AppData\Local\x.log)", R"(~\AppData\Local\x.log)"},
      {"d:/profiles/JDOE/x and D:\\PROFILES/jdoe", "~/x and ~"},
      {R"(\\fileserver\profiles$\jdoe\AppData\Roaming)", R"(~\AppData\Roaming)"},
      {"//FileServer/Profiles$/JDOE/Desktop", "~/Desktop"},
      {R"(C:\Users\John Smith\AppData)", R"(~\AppData)"},
      {R"(c:\documents and settings\john smith\desktop)", R"(~\desktop)"},
      {R"(\\?\C:\Users\John Smith\x)", R"(\\?\~\x)"},
      {R"(D:\Profiles\jdoe2\x ED:\Profiles\jdoe C:\Users\John Smithers)",
       R"(D:\Profiles\jdoe2\x ED:\Profiles\jdoe C:\Users\John Smithers)"},
  };
  for (const TextCase& test : cases)
    EXPECT_EQ(replaced(folders, test.input), test.expected) << test.input;
}

// "/", "" and "//" name no place and drop out; trailing separators go; equal folders merge; the
// rest are ordered longest first, so "/home/a/b" (9 bytes) comes before "/home/a" (7). In the
// Windows form, folders are kept lower-case with forward slashes.
TEST(UserFolders, KeepsOnlyFoldersThatNameAPlaceLongestFirst) {
  EXPECT_EQ(UserFolders({"/", "", "/home/a/", "/home/a", "/home/a/b//", "//"}, false).folders(),
            (std::vector<std::string>{"/home/a/b", "/home/a"}));
  EXPECT_EQ(UserFolders({"C:\\", "c:/", "c:/users/x/", "C:\\USERS\\X"}, true).folders(),
            (std::vector<std::string>{"c:/users/x"}));
  // Ill-formed bytes stand as they do in a redacted text, which has them replaced.
  EXPECT_EQ(replaced(UserFolders({"/home/a\xff"}, false), "/home/a\xEF\xBF\xBD/x"), "~/x");
  // A default-built set holds no folders and leaves every text unchanged.
  EXPECT_EQ(replaced(UserFolders(), "/home/a/x"), "/home/a/x");
}

// Writes a byte as "\x{hh}" with two lower-case hex digits, at most six characters plus the
// terminator, so the eight-byte buffer always suffices. The cast to unsigned char keeps bytes from
// 0x80 up as two digits.
std::string hex_escape(char character) {
  std::array<char, 8> escaped{};
  std::snprintf(escaped.data(), escaped.size(), "\\x{%02x}", static_cast<unsigned char>(character));
  return escaped.data();
}

// The rule of the scan as one regular expression: no name character before, the folders as
// alternatives longest first, an end of path after.
std::string as_pattern(const UserFolders& folders, bool ignore_case_and_slash) {
  // "(?i)" makes the whole pattern ignore case, matching the Windows setting.
  std::string pattern = ignore_case_and_slash ? "(?i)" : "";
  pattern += R"re((?<![A-Za-z0-9._\-~$%\x80-\xff])(?:)re";
  // The alternatives keep the order of `folders()`, longest first, so where one folder starts
  // another, the longer one is tried first, as in the scan.
  for (std::size_t index = 0; index < folders.folders().size(); ++index) {
    if (index > 0)
      pattern += '|';
    for (const char character : folders.folders()[index]) {
      // In the Windows setting, each separator of a folder matches either slash direction.
      if (ignore_case_and_slash && (character == '/' || character == '\\'))
        pattern += R"([/\\])";
      else
        pattern += hex_escape(character);
    }
  }
  // Lookahead: after the folder comes the end of the text, a control byte, a slash, a backslash or
  // closing and quoting punctuation. Neither a space nor '.' is there, so "/root dir" and
  // "/root.old" never match.
  pattern += R"re()(?=\z|[\x00-\x1f\x7f/\\"'`:;,)\]}>|<]))re";
  return pattern;
}

// Random texts built from fixed pieces must come out of the scan exactly as the regular
// expression's replacement by "~" leaves them.
TEST(UserFolders, ScanGivesWhatTheRuleAsAPatternGives) {
  struct Setting {
    std::vector<std::string> folders;
    bool ignore_case_and_slash;
    std::vector<std::string> pieces;
  };
  // The pieces put folder starts next to name characters, spaces, separators, quotes, a two-byte
  // UTF-8 letter and a URL prefix, so most boundaries the rule decides get tried.
  const std::vector<Setting> settings{
      {{"/root", "/home/Jane Doe", "/home/Jane"},
       false,
       {"/root", "/ROOT", "/home/Jane", " Doe", "/", "\\", "x", " ", ":", "~", ".", "\n",
        "\xC3\xA9", "'", "/home/Jane Doe", "https://h"}},
      {{"D:\\Profiles\\jdoe", R"(\\fileserver\profiles$\jdoe)", "C:\\Users\\Jo",
        "C:\\Users\\Jo Ann"},
       true,
       {"D:\\Profiles\\jdoe", "d:/PROFILES/Jdoe", R"(\\fileserver\profiles$\jdoe)", "//FILESERVER",
        "/profiles$/jdoe", "C:\\Users\\Jo", " Ann", "c:/users/jo", "\\", "/", "x", "E", " ", ">",
        "$", "\t"}},
  };
  // A fixed seed gives the same texts on every run, so a failure can be reproduced.
  std::mt19937 random(20261214);
  for (const Setting& setting : settings) {
    const UserFolders folders(setting.folders, setting.ignore_case_and_slash);
    auto rule = Regex::compile(as_pattern(folders, setting.ignore_case_and_slash));
    ASSERT_TRUE(rule) << rule.error();
    // Each text is 1 to 12 pieces, each drawn uniformly from the setting's list.
    std::uniform_int_distribution<std::size_t> piece(0, setting.pieces.size() - 1);
    std::uniform_int_distribution<std::size_t> length(1, 12);
    for (int round = 0; round < 4000; ++round) {
      std::string text;
      for (std::size_t part = length(random); part > 0; --part)
        text += setting.pieces[piece(random)];
      std::string expected = text;
      // The replacement's result is asserted, so a failing regular expression stops the test
      // instead of comparing against an unchanged text.
      ASSERT_TRUE(rule->replace_all(expected, "~"));
      ASSERT_EQ(replaced(folders, text), expected) << text;
    }
  }
}

}  // namespace
}  // namespace client_log
