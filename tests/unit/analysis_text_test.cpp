// The model answer's text handling: the repeat filter, the category decision and the description.
#include <gtest/gtest.h>

#include <clocale>

#include "core/text.hpp"
#include "model/analysis_parse.hpp"
#include "model/analysis_request.hpp"

using namespace ombrelith;
using model::filter_repeats;
using model::parse_analysis;

TEST(RepeatFilter, Table) {
  struct Case {
    const char* answer;
    const char* expected;
    std::size_t dropped;
  } cases[] = {
      // Ten words: runs longer than four lose their extra words.
      {"the the the the the the x y z w", "the the the the x y z w", 2},
      // Below ten words nothing changes, not even the line breaks or inner blanks.
      {"The the the the the", "The the the the the", 0},
      {"  a\n b  c  ", "a\n b  c", 0},
      // Words compare exactly: 'OK' breaks the run of 'ok'.
      {"ok ok ok ok ok OK ok ok ok ok", "ok ok ok ok OK ok ok ok ok", 1},
      // Ten or more words always leave as one line joined by single blanks.
      {"one two\nthree four\n\nfive\tsix\r\nseven\neight\nnine\nten",
       "one two three four five six seven eight nine ten", 0},
      // Unicode white space (no-break space, line separator) splits words as well.
      {"a\u00A0b\u2028c d e f g h i j", "a b c d e f g h i j", 0},
      {"x x x x x x x x x x", "x x x x", 6},
  };
  for (const auto& c : cases) {
    auto r = filter_repeats(c.answer);
    EXPECT_EQ(r.text, c.expected) << c.answer;
    EXPECT_EQ(r.dropped, c.dropped) << c.answer;
  }
}

TEST(ParseAnalysis, CategoryTable) {
  struct Case {
    const char* answer;
    const char* category;
  } cases[] = {
      {"APP: Code\nCATEGORY: Coding", "Coding"},
      {"APP: Code\ncategory: coding", "Coding"},
      {"APP: Code\nCategory:Coding", "Coding"},
      {"CATEGORY: **Debugging**", "Debugging"},
      {"CATEGORY: DevOps.", "DevOps"},
      {"CATEGORY: codingstuff", "Coding"},
      // 'code' is no category: the keywords decide, and the line itself says 'code review'.
      {"CATEGORY: Code Review", "CodeReview"},
      {"looking at a breakpoint\nCATEGORY: Code Review", "Debugging"},
      // The last CATEGORY decides.
      {"CATEGORY: Testing\nCATEGORY: Meeting", "Meeting"},
      // Nothing after the last label: keywords.
      {"using the editor\nCATEGORY:", "Coding"},
      {"CATEGORY: General with docker in the pipeline", "General"},
      // Keyword rows in table order: Coding's row before Documentation's.
      {"the readme is open in the editor", "Coding"},
      {"walking inside the office", "Coding"},
      {"running postgresql queries", "Database"},
      {"nothing of note", "General"},
      {"", "General"},
      {"Screen analysis failed. Category: General", "General"},
      // Full Unicode lower-casing before the search: the Kelvin sign lower-cases to 'k'.
      {"\u212AUBERNETES cluster", "DevOps"},
      // A word of fewer than four characters starts no category.
      {"CATEGORY: dev", "General"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_analysis(c.answer).category, c.category) << c.answer;
}

TEST(ParseAnalysis, DescriptionTable) {
  struct Case {
    const char* answer;
    const char* description;
  } cases[] = {
      {"", "No analysis available"},
      {"  \n\r\n  ", "No analysis available"},
      {"Screen analysis failed. Category: General", "Screen analysis failed. Category: General"},
      // The markup line does not start with the label until its marks are gone, so it stays.
      {"### APP: Code\n**CATEGORY:** Coding\nCATEGORY: Coding", "APP: Code\nCATEGORY: Coding"},
      {"CATEGORY: Testing APP: Terminal CURRENT ACTION: running the suite", "No analysis available"},
      {"APP: Terminal\r\nWINDOW TITLE: bash\r\n\r\ncategory: coding\r\n", "APP: Terminal\nWINDOW TITLE: bash"},
      // "####" is never seen whole: "###" goes first, leaving one '#'.
      {"#### Heading", "# Heading"},
      {"**\n##\n", "No analysis available"},
      // The label test is on the upper-cased line.
      {"  Category: x\nkept", "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_analysis(c.answer).description, c.description) << c.answer;
  EXPECT_EQ(parse_analysis("CATEGORY: Testing APP: Terminal").category, "Testing");
}

TEST(ParseAnalysis, LongDescriptionIsCutOnACharacterBoundary) {
  // 2 MiB of a three-byte character: 65536 is not a multiple of 3, so the cut must step back.
  std::string answer = "APP: Editor\n";
  for (int i = 0; i < 700000; ++i) answer += "\xE2\x82\xAC";
  answer += "\nCATEGORY: Coding";
  model::ParsedAnalysis parsed = parse_analysis(answer);
  EXPECT_EQ(parsed.category, "Coding") << "the whole answer still decides the category";
  ASSERT_LE(parsed.description.size(), model::kMaxDescriptionBytes);
  EXPECT_GT(parsed.description.size(), model::kMaxDescriptionBytes - 3);
  EXPECT_EQ(text::lossy_utf8(parsed.description), parsed.description);
  EXPECT_TRUE(parsed.description.starts_with("APP: Editor\n\xE2\x82\xAC"));

  // A description at the limit stays whole.
  std::string exact(model::kMaxDescriptionBytes, 'a');
  EXPECT_EQ(parse_analysis(exact).description, exact);
  EXPECT_EQ(parse_analysis(exact + "b").description, exact);
}

TEST(UnicodeText, Utf8PrefixKeepsWholeCharacters) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, é (2 bytes), 😀 (4 bytes)
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {6, 3}, {7, 7}, {99, 7}};
  for (auto [limit, kept] : cases) EXPECT_EQ(text::utf8_prefix(s, limit).size(), kept) << limit;
}

TEST(UnicodeText, TrimAndCaseUseUnicodeClasses) {
  EXPECT_EQ(text::trim("\u00A0\u3000 x y \u2029\u0085\v"), "x y");
  EXPECT_EQ(text::trim_non_alphanumeric("**\u00E9t\u00E9.**"), "\u00E9t\u00E9");
  EXPECT_EQ(text::to_upper("stra\u00DFe"), "STRASSE");
  EXPECT_EQ(text::to_lower("\u00C9COLE"), "\u00E9cole");
  EXPECT_EQ(text::lossy_utf8(std::string("a\xff"
                                         "b\0c",
                                         5)),
            std::string("a\xEF\xBF\xBD"
                        "b\0c",
                        7));
}

TEST(UnicodeText, Utf8ValidityAgreesWithTheLossyForm) {
  const std::string cases[] = {"",
                               "plain",
                               std::string("nul\0inside", 10),
                               "\u00E9\u20AC\U0001F600",
                               "\xC3",              // cut short
                               "\xC0\xAF",          // overlong
                               "\xED\xA0\x80",      // a surrogate
                               "\xF4\x90\x80\x80",  // past U+10FFFF
                               std::string("ok\0\xff", 4)};
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c), text::lossy_utf8(c) == c) << c;
  EXPECT_TRUE(text::is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_FALSE(text::is_valid_utf8("\xC3"));
}

// GTK sets the process locale from the environment; the comparisons the program makes must not
// change with it (in Turkish, GLib's whole-string mapping lowers "I" to a dotless "ı").
TEST(UnicodeText, CaseMappingIgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "the tr_TR.UTF-8 locale is not installed";
  EXPECT_EQ(text::to_lower("I cannot see the image."), "i cannot see the image.");
  EXPECT_EQ(text::to_lower("Working in the IDE on a JIRA ticket"), "working in the ide on a jira ticket");
  EXPECT_EQ(text::to_upper("category: idle"), "CATEGORY: IDLE");
  EXPECT_EQ(text::to_lower("\u0130stanbul \u039F\u0394\u039F\u03A3"), "i\u0307stanbul \u03BF\u03B4\u03BF\u03C2");
  EXPECT_EQ(parse_analysis("APP: Code\nCURRENT ACTION: Working in the IDE on a JIRA ticket").category, "Coding");
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(parse_analysis("APP: Code\nCURRENT ACTION: Working in the IDE on a JIRA ticket").category, "Coding");
}

// Protocol text (schemes, media types, header names, file suffixes) folds A-Z alone, in every locale.
TEST(UnicodeText, AsciiCaseFoldingIgnoresTheProcessLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "the tr_TR.UTF-8 locale is not installed";
  EXPECT_EQ(text::ascii_lower("MAILTO"), "mailto");
  EXPECT_EQ(text::ascii_lower("Report.PDF \xC4\xB0I"), "report.pdf \xC4\xB0i");  // U+0130 left as it is
  EXPECT_TRUE(text::equals_ignoring_ascii_case("Content-TYPE", "content-type"));
  EXPECT_FALSE(text::equals_ignoring_ascii_case("content-type", "content-typ"));
  EXPECT_FALSE(text::equals_ignoring_ascii_case("\xC4\xB0", "i"));
  EXPECT_TRUE(text::starts_with_ignoring_ascii_case("APPLICATION/JSON; charset=utf-8", "application/json"));
  EXPECT_FALSE(text::starts_with_ignoring_ascii_case("application/js", "application/json"));
  std::setlocale(LC_ALL, saved.c_str());
}
