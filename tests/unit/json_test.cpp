#include <gtest/gtest.h>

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

TEST(HttpStatus, TextHasNumberAndReasonOrUnknownMarker) {
  EXPECT_EQ(http::status_text(401), "401 Unauthorized");
  EXPECT_EQ(http::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_text(599), "599 <unknown status code>");
}
