// The redaction patterns against their plain first form: the same results on many generated
// texts, and work linear in the text's size on the inputs that made the plain form quadratic.
#include "client_log/redaction_table.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace client_log::redaction {
namespace {

// The patterns as first written: plain, but quadratic on some texts.
constexpr std::string_view kPlainDetailTrim =
    R"re((\[CONVEX [A-Z?]+\([^)\n]*\)\](?: \[Request ID: [^\]\n]+\])?)|((?:^|\n)[ \t]*(?:Object|Value):)[^\n]*)re";
constexpr std::array<std::string_view, 10> kPlainRows{
    R"re((?i)\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)re",
    R"re(\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,})re",
    R"re(\b(?:sk|pk|rk|ghp|gho|ghs|ghu|github_pat|xox[abpr])[-_][A-Za-z0-9_-]{12,})re",
    R"re((?i)((?:token|secret|passw(?:or)?d|api[-_]?key|access[-_]?key|client[-_]?secret|signature|cookie)["']?\s*[=:]\s*["']?)[^\s"'&,;}]+)re",
    R"re((?i)([?&](?:code|state|sig|session)=)[^\s"'&#]+)re",
    R"re((?i)\b(https?|wss?)://([^\s/?#"'@]+@)?([^\s?#"']+)[?#][^\s"')]*)re",
    R"re((?i)\b(https?|wss?)://[^\s/?#"'@]+@)re",
    R"re([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,})re",
    R"re((?:/Users|/home)/[^/"'\t\n\v\f\r]+)re",
    R"re((?i)[A-Za-z]:\\Users\\[^\\/"'\t\n\v\f\r]+)re",
};

Regex compiled(std::string_view pattern) {
  auto regex = Regex::compile(pattern);
  EXPECT_TRUE(regex) << regex.error();
  return std::move(*regex);
}

// Every match of a left-to-right scan, with its groups, as text.
std::string all_matches(const Regex& regex, std::string_view text) {
  std::string listed;
  std::size_t position = 0;
  while (position <= text.size()) {
    auto found = regex.find(text, position);
    if (!found) {
      return "failure";
    }
    if (!*found) {
      break;
    }
    const RegexMatch& match = **found;
    for (const auto& group : match.groups) {
      listed += group ? std::to_string(group->begin) + "-" + std::to_string(group->end) : "u";
      listed += ',';
    }
    listed += ';';
    position = match.whole.end > match.whole.begin ? match.whole.end : match.whole.end + 1;
  }
  return listed;
}

// Texts made of the pieces the patterns care about, in random order: among them home folders
// with spaces in their names and profiles outside the usual places.
std::vector<std::string> generated_texts(std::size_t count) {
  static const std::vector<std::string> pieces{"http://",
                                               "https://",
                                               "ws://",
                                               "WSS://",
                                               "a",
                                               "b1",
                                               "@",
                                               ".",
                                               "?",
                                               "#",
                                               "/",
                                               " ",
                                               "\"",
                                               "'",
                                               ")",
                                               "(",
                                               "]",
                                               "[CONVEX ",
                                               "Q",
                                               "A?",
                                               "(x:y)",
                                               "]",
                                               "\n",
                                               "  ",
                                               "\t",
                                               "Object:",
                                               "Value:",
                                               "at ",
                                               "eyJ",
                                               "abcdef",
                                               "-",
                                               "_",
                                               "com",
                                               "%",
                                               "+",
                                               "token",
                                               "=",
                                               ":",
                                               "&",
                                               "code=",
                                               "Bearer ",
                                               "sk-",
                                               "/home/",
                                               "/Users/",
                                               "C:",
                                               "\\Users\\",
                                               "\\",
                                               ",",
                                               ";",
                                               "}",
                                               "ghp_",
                                               "Passwd",
                                               " [Request ID: ",
                                               "abcdefgh",
                                               "x.io",
                                               "1",
                                               "John Smith",
                                               " Doe",
                                               "/var/home/",
                                               "/root/",
                                               "D:\\Profiles\\",
                                               "\\\\fileserver\\profiles$\\",
                                               "C:\\Documents and Settings\\",
                                               "c:/users/",
                                               "client_secret",
                                               "access-key",
                                               "&sig=",
                                               "?SESSION=",
                                               "github_pat_",
                                               "\r"};
  std::mt19937 random(20260913);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<std::size_t> length(1, 40);
  std::vector<std::string> texts;
  for (std::size_t index = 0; index < count; ++index) {
    std::string text;
    for (std::size_t part = length(random); part > 0; --part) {
      text += pieces[piece(random)];
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(RedactionTable, GivesTheSameResultsAsThePlainPatterns) {
  const std::vector<std::string> texts = generated_texts(4000);
  const Regex plain_trim = compiled(kPlainDetailTrim);
  const Regex trim = compiled(kDetailTrimPattern);
  for (const std::string& text : texts) {
    ASSERT_EQ(all_matches(trim, text), all_matches(plain_trim, text)) << text;
  }
  for (std::size_t row = 0; row < kRows.size(); ++row) {
    const Regex plain = compiled(kPlainRows[row]);
    const Regex linear = compiled(kRows[row].pattern);
    for (const std::string& text : texts) {
      std::string expected = text;
      std::string actual = text;
      ASSERT_TRUE(plain.replace_all(expected, kRows[row].replacement));
      ASSERT_TRUE(linear.replace_all(actual, kRows[row].replacement));
      ASSERT_EQ(actual, expected) << "row " << row + 1 << ", text: " << text;
    }
  }
}

// A text is searched only when it holds one of the pattern's literals; a literal missing from
// the list, or compared with the wrong case, would let a text through unredacted.
TEST(RedactionTable, PrefiltersPassEveryTextThePatternChanges) {
  std::vector<std::string> texts = generated_texts(4000);
  // Every alternative of the patterns' words, in other cases too, and a Windows path, which the
  // generated pieces lack.
  for (const char* text :
       {"BEARER abc", "bAsIc Zm9v", "d:\\USERS\\ann", "x TOKEN=1", "VALUE: x", "[CONVEX Q(a)] y",
        "client_SECRET=abc", "Cookie: x", "SIGNATURE=1", "api_key: 123", "AccessKey=9",
        "PassWord: x", "?State=1&sig=2&SESSION=3&CODE=4", "xoxb-123456789012",
        "github_pat_1234567890abcd", "rk_live_123456789012", "pk-123456789012345",
        "gho_123456789012"}) {
    texts.emplace_back(text);
  }
  struct Checked {
    std::string_view pattern;
    std::string_view replacement;
    Prefilter prefilter;
  };
  std::vector<Checked> checked{{kDetailTrimPattern, "", kDetailTrimPrefilter}};
  for (const Row& row : kRows) {
    checked.push_back({row.pattern, row.replacement, row.prefilter});
  }
  for (std::size_t index = 0; index < checked.size(); ++index) {
    const Regex regex = compiled(checked[index].pattern);
    std::size_t skipped = 0;
    for (const std::string& text : texts) {
      std::string replaced = text;
      ASSERT_TRUE(regex.replace_all(replaced, checked[index].replacement));
      if (replaced != text) {
        ASSERT_TRUE(checked[index].prefilter.may_match(text))
            << "pattern " << index << " changes a text its prefilter skips: " << text;
      }
      if (!checked[index].prefilter.may_match(text))
        ++skipped;
    }
    // A prefilter that passes everything saves nothing; each must skip some of these texts.
    EXPECT_GT(skipped, 0U) << "pattern " << index;
  }
}

// Texts where a match starts as far before its first literal as the row allows, or where one
// row's replacement makes a literal for a later row ("//home/" from a URL that loses its user).
const std::vector<std::string>& lead_and_joining_texts() {
  static const std::vector<std::string> texts{
      "x client_secret=abc",         "ACCESS-KEY: 1",
      "api_key=2 and accesskey=3",   "a?code=1&sig=2",
      "(https://h/p?q=1) wss://u@h", "C:\\Users\\ann z:\\users\\bo",
      "x@y.io https://a@b",          "https://user@home/x?y",
      "see https://u@Users/a b",     "token=ghp_123456789012345"};
  return texts;
}

// All prefilters, the rows' and then detail trimming's, as the library scans for them.
std::vector<Prefilter> all_prefilters() {
  std::vector<Prefilter> prefilters;
  for (const Row& row : kRows)
    prefilters.push_back(row.prefilter);
  prefilters.push_back(kDetailTrimPrefilter);
  return prefilters;
}

// The one pass answers, for every prefilter, what asking it alone answers; and a row searched
// only where its literals allow a match finds what a search of the whole text finds.
TEST(RedactionTable, OnePassScanAgreesWithEachPrefilterAndItsLead) {
  std::vector<std::string> texts = generated_texts(4000);
  texts.insert(texts.end(), lead_and_joining_texts().begin(), lead_and_joining_texts().end());
  const std::vector<Prefilter> prefilters = all_prefilters();
  const LiteralScan scan(prefilters);
  LiteralScan::Lists every_list = 0;
  for (std::size_t index = 0; index < prefilters.size(); ++index)
    every_list |= scan.lists_of(index);
  std::vector<Regex> rows;
  for (const Row& row : kRows)
    rows.push_back(compiled(row.pattern));
  for (const std::string& text : texts) {
    LiteralScan::Found found;
    scan.find(text, 0, every_list, found);
    for (std::size_t index = 0; index < prefilters.size(); ++index) {
      ASSERT_EQ(scan.passes(index, found), prefilters[index].may_match(text))
          << "prefilter " << index << ", text: " << text;
    }
    for (std::size_t row = 0; row < kRows.size(); ++row) {
      if (!scan.passes(row, found))
        continue;
      std::string from_start = text;
      ASSERT_TRUE(rows[row].replace_all(from_start, kRows[row].replacement));
      for (const bool after_each_match : {false, true}) {
        std::string from_literal = text;
        LiteralStarts starts(scan, row, found, after_each_match);
        ASSERT_TRUE(rows[row].replace_all_region(from_literal, kRows[row].replacement, &starts));
        ASSERT_EQ(from_literal, from_start)
            << "row " << row + 1 << (after_each_match ? " after each match" : "")
            << ", text: " << text;
      }
    }
  }
}

// Skipping rows is only ever a shortcut: every text comes out as when every pattern is
// searched, also where trimming, a user's folder or an earlier row changed the text.
TEST(RedactionTable, SanitizingWithPrefiltersGivesWhatEveryPatternGives) {
  std::vector<std::string> texts = generated_texts(4000);
  texts.insert(texts.end(), lead_and_joining_texts().begin(), lead_and_joining_texts().end());
  const auto patterns = [](bool prefiltered) {
    CompiledPatterns table{compiled(kDetailTrimPattern), {}, {}, compiled(kSensitiveKeyPattern)};
    for (const Row& row : kRows) {
      table.rows.push_back(compiled(row.pattern));
      table.replacements.push_back(row.replacement);
    }
    if (prefiltered)
      table.prefilters = LiteralScan(all_prefilters());
    table.user_folders = UserFolders({"/root", "/home/John Smith"}, false);
    return table;
  };
  const CompiledPatterns prefiltered = patterns(true);
  const CompiledPatterns searched = patterns(false);
  for (const std::string& text : texts) {
    ASSERT_EQ(sanitize_with(prefiltered, text, 100000), sanitize_with(searched, text, 100000))
        << text;
  }
}

// The engine's work on one text, independent of the machine's speed: every pattern item the
// matcher visits (an automatic callout before each) plus, for every attempt, how far past its
// start the attempt read. A pattern retried at each start inside a long run does quadratic work.
struct Work {
  std::size_t items = 0;
  std::size_t reach = 0;
  std::size_t attempt_start = 0;
  std::size_t attempt_end = 0;
  bool in_attempt = false;
  void close_attempt() {
    if (in_attempt) {
      reach += attempt_end - attempt_start;
    }
  }
};

int count_work(pcre2_callout_block* block, void* data) {
  Work& work = *static_cast<Work*>(data);
  ++work.items;
  if (!work.in_attempt || block->start_match != work.attempt_start) {
    work.close_attempt();
    work.in_attempt = true;
    work.attempt_start = block->start_match;
    work.attempt_end = block->start_match;
  }
  work.attempt_end = std::max<std::size_t>(work.attempt_end, block->current_position);
  return 0;
}

// The work of a replace-all scan: every match, each search going on at the last one's end.
std::size_t scan_work(std::string_view pattern, std::string_view text, std::uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_AUTO_CALLOUT | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  EXPECT_NE(code, nullptr) << pattern;
  if (code == nullptr) {
    return 0;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  Work work;
  pcre2_set_callout(context, count_work, &work);
  std::size_t position = 0;
  while (position <= text.size() &&
         pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position,
                     options, data, context) >= 0) {
    const PCRE2_SIZE* found = pcre2_get_ovector_pointer(data);
    position = found[1] > found[0] ? found[1] : found[1] + 1;
  }
  work.close_attempt();
  pcre2_match_context_free(context);
  pcre2_match_data_free(data);
  pcre2_code_free(code);
  return work.items + work.reach;
}

std::string repeated_to(std::string_view piece, std::size_t size) {
  std::string text;
  while (text.size() < size) {
    text += piece;
  }
  text.resize(size);
  return text;
}

TEST(RedactionTable, EveryPatternWorksInTimeLinearInTheTextsSize) {
  constexpr std::size_t kSize = 16 * 1024;
  // Each text: a piece repeated over 16 KiB, then a tail that lets a late match look possible.
  const std::vector<std::pair<std::string, std::string>> adversarial{
      {"http://", ""},     {"ws://a@", ""},      {"HTTPS://x/", "?"},
      {"eyJ-", " ."},      {"eyJabcdef.", " ."}, {"[CONVEX A(", ")x]"},
      {"a.", "@"},         {"a.", "@a.1"},       {"@a.", ""},
      {"ab.", "x"},        {"Bearer ", "!"},     {"token ", "="},
      {"\n  Object", ":"}, {"/home/", ""},       {"C:\\Users\\", ""},
      {"?code=", ""},      {"sk-", "!"},         {"x@", ""},
      {"tokentoken", "="}, {"a", "@"},           {"/home/a b", ""},
  };
  std::vector<std::string_view> patterns{kDetailTrimPattern, kSensitiveKeyPattern};
  for (const Row& row : kRows) {
    patterns.push_back(row.pattern);
  }
  for (const auto& [piece, tail] : adversarial) {
    const std::string text = repeated_to(piece, kSize) + tail;
    for (const std::string_view pattern : patterns) {
      for (const std::uint32_t options : {0U, std::uint32_t{PCRE2_NO_JIT}}) {
        EXPECT_LE(scan_work(pattern, text, options), 16 * text.size())
            << "pattern " << pattern << " on \"" << piece << "\" repeated"
            << (options != 0 ? ", interpreter" : ", JIT");
      }
    }
  }
}

}  // namespace
}  // namespace client_log::redaction
