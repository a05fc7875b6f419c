// Redaction: every table row, detail trimming, truncation by characters, ill-formed UTF-8,
// the sensitive-key test and concurrent use.
#include "client_log/redact.h"
#include "client_log/redaction_table.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace client_log {
namespace {

constexpr std::size_t kNoLimit = 100000;

struct TextCase {
  std::string input;
  std::string expected;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string repeated;
  for (std::size_t index = 0; index < times; ++index) {
    repeated += piece;
  }
  return repeated;
}

const std::vector<TextCase>& redaction_cases() {
  static const std::vector<TextCase> cases{
      // Authorisation scheme words keep the word, lose what follows.
      {"Authorization: Bearer abc.DEF-123_x~+/=", "Authorization: Bearer [redacted]"},
      {"authorization: bAsIc dXNlcjpwYXNz", "authorization: bAsIc [redacted]"},
      {"basic setup done", "basic [redacted] done"},
      // \b is ASCII: a non-ASCII letter before the word is a boundary.
      {"\xC3\xA9"
       "Bearer abc123",
       "\xC3\xA9"
       "Bearer [redacted]"},
      // Secret-like names in plain, quoted and JSON-like text.
      {"password=hunter2&next=1", "password=[redacted]&next=1"},
      {R"({"api_key": "abc123", "x": 1})", R"({"api_key": "[redacted]", "x": 1})"},
      {"passwd: s3cr3t; ok", "passwd: [redacted]; ok"},
      {"Client-Secret='xyz'", "Client-Secret='[redacted]'"},
      // Query values first, then the whole query and fragment.
      {"see https://example.com/cb/path?code=abc&state=xyz#frag done",
       "see https://example.com/cb/path?[redacted] done"},
      {"ws://h.example:8080/live#token", "ws://h.example:8080/live?[redacted]"},
      {"POST /cb?session=abc&sig=def", "POST /cb?session=[redacted]&sig=[redacted]"},
      // User information goes, with or without a query.
      {"clone https://user:pw@git.example.com/repo.git now",
       "clone https://[redacted]@git.example.com/repo.git now"},
      {"HTTPS://u:p@h.example/x?y=1", "HTTPS://h.example/x?[redacted]"},
      // E-mail addresses, with everything address-like directly before the "@".
      {"mail john.doe+tag@example.co.uk now", "mail [email] now"},
      {"contact:a.b_c-d%e+f@mail.example.com", "contact:[email]"},
      {"not-an-address@localhost", "not-an-address@localhost"},
      // Home directories.
      {R"(C:\Users\alice\AppData\Local)", R"(~\AppData\Local)"},
      {R"(d:\USERS\bob\file.txt)", R"(~\file.txt)"},
      {"/home/alice/project and /Users/bob/src", "~/project and ~/src"},
      // A user name with spaces goes whole, up to the next separator (either slash on Windows).
      {R"(install failed: C:\Users\John Smith\AppData\Local\x)",
       R"(install failed: ~\AppData\Local\x)"},
      {"/home/Jane Doe/Downloads", "~/Downloads"},
      {R"(c:\users\jdoe/AppData)", "~/AppData"},
      {"\"/Users/Ann Lee\" and '/home/Bo Ek'\n/home/x\ty", "\"~\" and '~'\n~\ty"},
      // JSON Web Tokens need three segments of at least six characters.
      {"t eyJabcdef.ghijkl.mnopqr end", "t [jwt] end"},
      {"t eyJabcdef.ghijk.mnopqr end", "t eyJabcdef.ghijk.mnopqr end"},
      // The backend service's prefix passes unchanged.
      {"[CONVEX Q(tasks:list)] [Request ID: 1a2b3c] Server Error",
       "[CONVEX Q(tasks:list)] [Request ID: 1a2b3c] Server Error"},
      // Payload lines go; stack-frame lines after them stay.
      {"boom\n    Object: {\"a\":1}\n    more payload\n    at handler (x:1:2)",
       "boom\n    Object:\n    at handler (x:1:2)"},
      {"failed\nValue: {big}\nline2\nline3", "failed\nValue:"},
      {"Object: {x}\n  at f (y:1:1)", "Object:\n  at f (y:1:1)"},
      // A tab-indented "at" is not a stack-frame line.
      {"x\n  Value: p\n\tat y\n  at z", "x\n  Value:\n  at z"},
      // After the service prefix, "^" no longer matches: the label is not at a line start.
      {"[CONVEX M(a:b)] Object: payload", "[CONVEX M(a:b)] Object: payload"},
      {"[CONVEX M(a:b)]\nObject: payload", "[CONVEX M(a:b)]\nObject:"},
  };
  return cases;
}

TEST(SanitizeText, RedactsTrimsAndKeepsTheRest) {
  for (const TextCase& test : redaction_cases()) {
    EXPECT_EQ(sanitize_text(test.input, kNoLimit), test.expected) << "input: " << test.input;
  }
}

// Each kind prefix redacts from 12 characters on, never at 11, and only in lower case.
TEST(SanitizeText, RedactsPrefixedKeysFromTwelveCharacters) {
  const std::array<std::string_view, 12> prefixes{"sk-",   "pk_",   "rk-",   "ghp_",
                                                  "gho_",  "ghs_",  "ghu_",  "github_pat_",
                                                  "xoxa-", "xoxb-", "xoxp-", "xoxr-"};
  for (std::string_view prefix : prefixes) {
    const std::string twelve = std::string(prefix) + "Ab3_-defghij";
    const std::string eleven = std::string(prefix) + "Ab3_-defghi";
    std::string upper(prefix);
    for (char& character : upper) {
      character = static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
    }
    EXPECT_EQ(sanitize_text("key " + twelve + " end", kNoLimit), "key [key] end") << prefix;
    EXPECT_EQ(sanitize_text("key " + eleven + " end", kNoLimit), "key " + eleven + " end")
        << prefix;
    EXPECT_EQ(sanitize_text(upper + "Ab3_-defghij", kNoLimit), upper + "Ab3_-defghij") << prefix;
  }
  // A refresh token's prefix is not among them.
  EXPECT_EQ(sanitize_text("ghr_Ab3defghijkl", kNoLimit), "ghr_Ab3defghijkl");
}

TEST(SanitizeText, TruncatesByCharactersAfterRedaction) {
  struct Case {
    std::string input;
    std::size_t limit;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_"
      "XgL0n3I9PlFUP0THsR8U";
  const std::vector<Case> cases{
      {repeat("a", 200), 200, repeat("a", 200)},
      {repeat("a", 201), 200, repeat("a", 189) + " [+1 chars]"},
      {repeat("a", 250), 200, repeat("a", 188) + " [+50 chars]"},
      {repeat(e_acute, 600), 400, repeat(e_acute, 387) + " [+200 chars]"},
      // A limit shorter than the marker keeps no text at all.
      {"abcdef", 3, " [+3 chars]"},
      // Cutting first would have left a two-segment token that no longer looks like one.
      {repeat("x", 150) + " " + jwt, 200, repeat("x", 150) + " [jwt]"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(sanitize_text(test.input, test.limit), test.expected)
        << "limit " << test.limit << ", input of " << test.input.size() << " bytes";
  }
}

// Bytes from child processes can be anything; the result is always valid UTF-8, one U+FFFD per
// ill-formed subpart.
TEST(SanitizeText, ReplacesIllFormedUtf8) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::vector<TextCase> cases{
      {"ok \xFF end", "ok " + replacement + " end"},
      {"abc\xE2\x82", "abc" + replacement},                       // cut-off sequence
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // surrogate
      {"\xF4\x90\x80\x80", repeat(replacement, 4)},               // beyond U+10FFFF
      {"\xF0\x9F\x98\x80 ok", "\xF0\x9F\x98\x80 ok"},             // valid four-byte character
      {"password=\xFFsecret", "password=[redacted]"},
  };
  for (const TextCase& test : cases) {
    EXPECT_EQ(sanitize_text(test.input, kNoLimit), test.expected);
  }
  EXPECT_EQ(sanitize_text(repeat("\xFF", 5), 3), " [+2 chars]");
}

// Many small replacements that each lengthen the text outgrow the first output buffer.
TEST(SanitizeText, ReplacesEveryMatchWhenTheTextGrowsALot) {
  EXPECT_EQ(sanitize_text(repeat("x@y.io ", 300), kNoLimit), repeat("[email] ", 300));
  EXPECT_EQ(sanitize_text(repeat("&code=1", 300), kNoLimit), repeat("&code=[redacted]", 300));
}

// An "@" followed by many dotted labels took the e-mail row past the JIT's default stack; the
// row must still run, so that no address in the text survives.
TEST(SanitizeText, RedactsAddressesAfterVeryLongDomains) {
  for (const std::size_t labels : {1400U, 100000U}) {
    const std::string text = "mail x@" + repeat("ab.", labels) + "cd and me@example.com";
    EXPECT_EQ(sanitize_text(text, kNoLimit), "mail [email] and [email]") << labels << " labels";
  }
}

// A pattern that cannot finish on a text must not let the text through: it fails closed.
TEST(SanitizeText, ReplacesTheWholeTextWhenAPatternCannotFinish) {
  const auto regex = [](std::string_view pattern) { return std::move(*Regex::compile(pattern)); };
  const std::string_view runaway = "(a|aa)+$";
  const std::string text = "mail me@example.com " + repeat("a", 60) + "b";
  struct Case {
    std::string_view what;
    std::string_view trim;
    std::string_view row;
  };
  const Case cases[] = {
      {"a row", redaction::kDetailTrimPattern, runaway},
      {"detail trimming", runaway, redaction::kRows[7].pattern},
  };
  for (const Case& test : cases) {
    std::vector<Regex> rows;
    rows.push_back(regex(redaction::kRows[7].pattern));
    rows.push_back(regex(test.row));
    const redaction::CompiledPatterns compiled{regex(test.trim),
                                               std::move(rows),
                                               {"[email]", "x"},
                                               regex(redaction::kSensitiveKeyPattern)};
    EXPECT_EQ(redaction::sanitize_with(compiled, text, kNoLimit), "[redaction failed]")
        << test.what;
    EXPECT_EQ(redaction::sanitize_with(compiled, text, 10), " [+8 chars]") << test.what;
  }
}

// The library's patterns with `folders` as the running user's.
redaction::CompiledPatterns patterns_with(UserFolders folders) {
  const auto regex = [](std::string_view pattern) { return std::move(*Regex::compile(pattern)); };
  redaction::CompiledPatterns compiled{
      regex(redaction::kDetailTrimPattern), {}, {}, regex(redaction::kSensitiveKeyPattern)};
  for (const redaction::Row& row : redaction::kRows) {
    compiled.rows.push_back(regex(row.pattern));
    compiled.replacements.push_back(row.replacement);
  }
  compiled.user_folders = std::move(folders);
  return compiled;
}

// Profiles outside the usual places: only the running user's own folders find them.
TEST(SanitizeText, ReplacesTheRunningUsersFoldersWhereverTheyLie) {
  const redaction::CompiledPatterns windows =
      patterns_with(UserFolders({"D:\\Profiles\\jdoe", R"(\\fileserver\profiles$\jdoe)",
                                 "C:\\Users\\jdoe", "C:\\Documents and Settings\\jdoe"},
                                true));
  const redaction::CompiledPatterns posix =
      patterns_with(UserFolders({"/root", "/var/home/jdoe"}, false));
  const std::vector<std::pair<const redaction::CompiledPatterns*, TextCase>> cases{
      {&windows, {R"(D:\Profiles\jdoe\AppData\Local\velmora)", R"(~\AppData\Local\velmora)"}},
      {&windows, {R"(copy to \\fileserver\profiles$\jdoe\Desktop)", R"(copy to ~\Desktop)"}},
      {&windows, {R"(C:\Documents and Settings\jdoe: no access)", "~: no access"}},
      {&windows, {"c:/USERS/JDOE/x token=abc", "~/x token=[redacted]"}},
      {&posix, {"/root/.local/share/velmora/logs", "~/.local/share/velmora/logs"}},
      {&posix, {"/var/home/jdoe/Downloads and /home/jdoe", "~/Downloads and ~"}},
  };
  for (const auto& [compiled, test] : cases) {
    EXPECT_EQ(redaction::sanitize_with(*compiled, test.input, kNoLimit), test.expected)
        << test.input;
  }
}

// The library's own patterns know the folders of the user running this test.
TEST(SanitizeText, ReplacesTheHomeFolderTheSystemReports) {
#ifdef _WIN32
  const char* home = std::getenv("USERPROFILE");
#else
  const char* home = std::getenv("HOME");
#endif
  ASSERT_NE(home, nullptr);
  std::string folder(home);
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  ASSERT_FALSE(folder.empty()) << "the home folder is the root";
#ifdef _WIN32
  // Windows names it in either slash and any case.
  for (char& character : folder) {
    character = character == '\\'
                    ? '/'
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
#endif
  EXPECT_EQ(sanitize_text("wrote " + folder + "/Downloads/logs.zip", kNoLimit),
            "wrote ~/Downloads/logs.zip");
}

TEST(TruncateChars, NeverCutsInsideACharacter) {
  const std::string euro = "\xE2\x82\xAC";
  EXPECT_EQ(truncate_chars(repeat(euro, 30), 20), repeat(euro, 8) + " [+10 chars]");
  EXPECT_EQ(truncate_chars(repeat(euro, 20), 20), repeat(euro, 20));
}

TEST(IsSensitiveKey, MatchesSecretWordsAnywhereAndContentNamesWhole) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"accessToken", true},
      {"x-api-key", true},
      {"Cookie", true},
      {"AUTH", true},
      {"headers", true},
      {"header", true},
      {"message", true},
      {"data", true},
      {"client_secret", true},
      {"PASSWORD", true},
      {"private_key", true},
      {"Authorization", true},
      {"credentials", true},
      {"Stdout", true},
      {"author", false},
      {"authority", false},
      {"error", false},
      {"status", false},
      {"messageId", false},
      {"auth_mode", false},
      {"datasets", false},
      {"", false},
      // Whole keys end at the end of the text, not before a final line feed.
      {"message\n", false},
      {"auth\n", false},
      {"headers\n", false},
      {"Stdout\r\n", false},
  };
  for (const auto& [key, sensitive] : cases) {
    EXPECT_EQ(is_sensitive_key(key), sensitive) << key;
  }
}

// The compiled patterns are shared; each thread must still get the same answers.
TEST(SanitizeText, GivesTheSameResultsFromManyThreads) {
  const std::vector<TextCase>& cases = redaction_cases();
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t thread = 0; thread < mismatches.size(); ++thread) {
    threads.emplace_back([&cases, &count = mismatches[thread]] {
      for (int round = 0; round < 200; ++round) {
        for (const TextCase& test : cases) {
          if (sanitize_text(test.input, kNoLimit) != test.expected) {
            ++count;
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int count : mismatches) {
    EXPECT_EQ(count, 0);
  }
}

}  // namespace
}  // namespace client_log
