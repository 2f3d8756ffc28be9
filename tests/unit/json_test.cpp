#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"

using namespace ombrelith;

TEST(Json, StrictParseRefusesDuplicateKeysAtAnyDepth) {
  EXPECT_TRUE(json::parse_strict(R"({"a":1,"b":{"a":2}})"));
  auto top = json::parse_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "duplicate key `a`");
  auto nested = json::parse_strict(R"([{"x":{"k":1,"k":1}}])");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "duplicate key `k`");
  auto bad = json::parse_strict("{nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().find("[json.exception"), std::string::npos);
}

// The reader's complaint names what went wrong, never the bytes it read: they may be a hostile
// answer or hold a token.
TEST(Json, ParseErrorsNeverQuoteTheInput) {
  for (const char* text : {"{\"access_token\":\"5ecret", "5ecret", "{\"a\":5ecret}", "[\"\\ud800 5ecret\"]",
                           "\"5ecret\\q\"", "{\"a\":1}5ecret"}) {
    std::vector<std::string> errors;
    auto strict = json::parse_strict(text);
    ASSERT_FALSE(strict) << text;
    errors.push_back(strict.error());
    // An answer reads a lone surrogate; everything else fails there too.
    if (auto answer = http::parse_body(text); !answer) errors.push_back(answer.error());
    for (const auto& error : errors) {
      EXPECT_EQ(error.find("5ecret"), std::string::npos) << error;
      EXPECT_EQ(error.find("last read"), std::string::npos) << error;
      EXPECT_FALSE(error.empty());
    }
  }
  EXPECT_EQ(json::error_description("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error "
                                    "while parsing value - invalid literal; last read: 'x'; expected x"),
            "parse error at line 1, column 2: syntax error while parsing value - invalid literal");
}

// Answers from outside read a lone surrogate escape as U+FFFD; pairs, escaped backslashes and text
// outside strings stay as they are. The page bridge's strict reader still refuses it.
TEST(Json, LoneSurrogatesInAnswersReadAsReplacement) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {R"(["\ud800"])", R"(["\uFFFD"])"},
      {R"(["a\uDBFFb"])", R"(["a\uFFFDb"])"},
      {R"(["\udc00\ud800"])", R"(["\uFFFD\uFFFD"])"},
      {R"(["\ud800\ud800\udc00"])", R"(["\uFFFD\ud800\udc00"])"},
      {R"({"\ud800":"\ud800\n"})", R"({"\uFFFD":"\uFFFD\n"})"},
      {R"(["\ud800)", R"(["\uFFFD)"},
      {R"(["\ud83d\ude00", "\\ud800", "\u00e9"])", std::nullopt},
      {R"(["\"\ud800"])", R"(["\"\uFFFD"])"},
      {R"(["\ud80"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json::replace_lone_surrogates(c.in), c.out) << c.in;

  auto answer = http::parse_body(R"({"summary":"bad \ud800 one","ok":"\ud83d\ude00"})");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["summary"], "bad \xEF\xBF\xBD one");
  EXPECT_EQ((*answer)["ok"], "\xF0\x9F\x98\x80");
  EXPECT_FALSE(json::parse_strict(R"({"summary":"bad \ud800 one"})"));
}

TEST(Json, EncodingIsCompactAndSurvivesInvalidUtf8) {
  json::Ordered j = json::Ordered::object();
  j["z"] = "é";
  j["a"] = std::string("bad\xff");
  EXPECT_EQ(json::to_text(j), "{\"z\":\"é\",\"a\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_EQ(json::to_text(json::Json{{"z", 1}, {"a", 2}}), R"({"a":2,"z":1})");
}

TEST(Json, IntegerReadersTable) {
  struct Case {
    const char* text;
    bool i32_ok, u32_ok;
  } cases[] = {
      {"0", true, true},
      {"-1", true, false},
      {"2147483647", true, true},
      {"2147483648", false, true},
      {"-2147483648", true, false},
      {"4294967295", false, true},
      {"4294967296", false, false},
      {"2.5", false, false},
      {"1e3", false, false},
      {"30.0", false, false},
      {"\"30\"", false, false},
      {"null", false, false},
      {"true", false, false},
  };
  for (const auto& c : cases) {
    auto v = json::Json::parse(c.text);
    EXPECT_EQ(json::read_i32(v).has_value(), c.i32_ok) << c.text;
    EXPECT_EQ(json::read_u32(v).has_value(), c.u32_ok) << c.text;
  }
  EXPECT_EQ(json::read_u64(json::Json::parse("18446744073709551615")).value(), UINT64_MAX);
  EXPECT_EQ(json::read_i32(json::Json::parse("2.5")).error(), "invalid type: floating point `2.5`, expected i32");
  EXPECT_EQ(json::read_u32(json::Json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_string(json::Json(5)).error(), "invalid type: integer `5`, expected a string");
}

TEST(Json, LooseMemberLookupFindsOnlyStringsAlongObjects) {
  const json::Json doc = json::Json::parse(R"({"a": {"b": {"c": "deep", "n": 5}}, "s": "top", "list": ["x"]})");
  auto at = [&](std::initializer_list<std::string_view> path) {
    const std::string* found = json::string_at(doc, path);
    return found ? std::optional<std::string>(*found) : std::nullopt;
  };
  EXPECT_EQ(at({"s"}), "top");
  EXPECT_EQ(at({"a", "b", "c"}), "deep");
  EXPECT_EQ(at({"a", "b", "n"}), std::nullopt);  // a number is no string
  EXPECT_EQ(at({"a"}), std::nullopt);            // nor is an object
  EXPECT_EQ(at({"a", "missing"}), std::nullopt);
  EXPECT_EQ(at({"s", "x"}), std::nullopt);     // a step into a string
  EXPECT_EQ(at({"list", "0"}), std::nullopt);  // arrays are not walked
  EXPECT_EQ(json::find_path(doc, {}), &doc);
  EXPECT_EQ(json::string_member(doc, "s"), "top");
  EXPECT_EQ(json::string_member(json::Json::array({"s"}), "s"), std::nullopt);
  EXPECT_EQ(json::string_member(json::Json(nullptr), "s"), std::nullopt);
}

TEST(HttpStatus, TextHasNumberAndReasonOrUnknownMarker) {
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}

TEST(HttpStatus, ErrorTextNamesTheClassOfEveryStatusButSuccess) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {200, ""},
      {299, ""},
      {101, "HTTP status informational error (101 Switching Protocols) for url (u)"},
      {307, "HTTP status redirection error (307 Temporary Redirect) for url (u)"},
      {404, "HTTP status client error (404 Not Found) for url (u)"},
      {599, "HTTP status server error (599 <unknown status code>) for url (u)"},
      {600, "HTTP status error (600 <unknown status code>) for url (u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(http::error_status_text(c.status, "u"), c.text) << c.status;
}
