// The matcher's way through engine limits: searches that outgrow the JIT's default stack still
// finish, and one that cannot finish is told apart from one that found nothing.
#include "client_log/regex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

namespace client_log {
namespace {

Regex compiled(std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex) << regex.error();
  return std::move(*regex);
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string repeated;
  for (std::size_t index = 0; index < times; ++index) {
    repeated += piece;
  }
  return repeated;
}

constexpr std::string_view kEmail =
    R"re([A-Za-z0-9._%+-]++(*SKIP)@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re";

TEST(Regex, SearchesThatOutgrowTheDefaultJitStackStillFinish) {
  struct Case {
    std::string_view what;
    std::string_view pattern;
    std::string subject;  // the match is all of it but the first and last byte
  };
  const std::vector<Case> cases{
      // Some 2.8 KB of dotted labels exhaust the JIT's own 32 KiB stack; a stack sized for
      // the subject takes them, up to the longest texts.
      {"1,400 labels", kEmail, " x@" + repeat("ab.", 1400) + "cd "},
      {"100,000 labels", kEmail, " x@" + repeat("ab.", 100000) + "cd "},
      // More stack per byte than the sized JIT stack allows: the interpreter finishes it.
      {"interpreter", "(?:((a)(b)?)|c)*d", " " + repeat("a", 20000) + "d "},
  };
  for (const Case& test : cases) {
    const Regex regex = compiled(test.pattern);
    const auto found = regex.find(test.subject);
    ASSERT_TRUE(found) << test.what << ": engine error " << found.error().code;
    ASSERT_TRUE(found->has_value()) << test.what;
    EXPECT_EQ((*found)->whole.begin, 1U) << test.what;
    EXPECT_EQ((*found)->whole.end, test.subject.size() - 1) << test.what;

    std::string text = test.subject;
    const auto replaced = regex.replace_all(text, "[x]");
    ASSERT_TRUE(replaced) << test.what << ": engine error " << replaced.error().code;
    EXPECT_EQ(text, " [x] ") << test.what;
  }
}

// Threads that need a sized stack and then end, more at once than stacks are kept: each search
// has a stack of its own while it runs, and nothing a thread leaves behind outlives it (the
// Windows build's threads free their storage before thread_local destructors run).
TEST(Regex, ShortLivedThreadsThatNeedASizedStackEachFinish) {
  const Regex regex = compiled(kEmail);
  const std::string subject = " x@" + repeat("ab.", 1400) + "cd ";
  constexpr int kThreads = 12;
  std::array<int, kThreads> found_whole{};
  for (int batch = 0; batch < 5; ++batch) {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        const auto found = regex.find(subject);
        if (found && found->has_value() && (*found)->whole.end == subject.size() - 1)
          ++found_whole[static_cast<std::size_t>(thread)];
      });
    }
    for (std::thread& thread : threads)
      thread.join();
  }
  for (const int count : found_whole)
    EXPECT_EQ(count, 5);
}

// One scratch lent to searches of several texts one after another, as a redaction does: each
// gives what it gives alone, and a failed one leaves nothing behind for the next.
TEST(Regex, SearchesSharingOneScratchEachGiveTheirOwnResult) {
  const Regex digits = compiled("[0-9]+");
  const Regex failing = compiled("(a|aa)+$");
  SearchScratch scratch;
  std::string first = "a1b22c333";
  ASSERT_EQ(digits.replace_all_region(first, "#", nullptr, &scratch).value().value().begin, 1U);
  EXPECT_EQ(first, "a#b#c#");
  std::string failed = repeat("a", 60) + "b";
  EXPECT_FALSE(failing.replace_all_region(failed, "x", nullptr, &scratch));
  EXPECT_EQ(failed, repeat("a", 60) + "b");
  std::string second = "no digits, then 7";
  ASSERT_TRUE(digits.replace_all_region(second, "<${0}>", nullptr, &scratch));
  EXPECT_EQ(second, "no digits, then <7>");
  const auto found = digits.find("xx42", 0, &scratch);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->whole.begin, 2U);
  EXPECT_EQ(first, "a#b#c#");  // the texts written before keep their bytes
}

TEST(Regex, ASearchThatCannotFinishIsAFailureAndChangesNothing) {
  // Exponential backtracking runs into the match limit on the JIT and the interpreter alike.
  const Regex regex = compiled("(a|aa)+$");
  const std::string subject = repeat("a", 60) + "b";
  const auto found = regex.find(subject);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().code, PCRE2_ERROR_MATCHLIMIT);

  std::string text = subject;
  EXPECT_FALSE(regex.replace_all(text, "x"));
  EXPECT_EQ(text, subject);
}

TEST(Regex, ReplacementNamesGroupsAndKeepsOtherBytes) {
  const Regex regex = compiled("(a)(x)?");
  std::string text = "bab ax";
  ASSERT_EQ(regex.replace_all(text, "[${1}|${2}|${9}|${z}|$]"), true);
  EXPECT_EQ(text, "b[a|||${z}|$]b [a|x||${z}|$]");
  std::string untouched = "bbb";
  ASSERT_EQ(regex.replace_all(untouched, "x"), false);
  EXPECT_EQ(untouched, "bbb");
}

TEST(Regex, DollarIsTheEndOfTheWholeText) {
  const Regex regex = compiled("^key$");
  for (const auto& [subject, matches] : std::vector<std::pair<std::string, bool>>{
           {"key", true}, {"key\n", false}, {"key\n\n", false}, {"\nkey", false}}) {
    const auto found = regex.find(subject);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), matches) << subject;
  }
}

}  // namespace
}  // namespace client_log
