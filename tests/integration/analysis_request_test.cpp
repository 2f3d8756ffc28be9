// The screenshot analysis against a recording model server on 127.0.0.1:8080.
// RESOURCE_LOCK: port-8080
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "model/analysis_request.hpp"
#include "support/fixture_server.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;

namespace {

constexpr const char* kPath = "/v1/chat/completions";

// A chat-completions answer whose first choice carries `content` (any JSON value text).
FixtureReply answer_with(const std::string& content_json) {
  return FixtureReply::json(R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" +
                            content_json + R"(}}],"usage":{}})");
}
FixtureReply answer(const std::string& text) { return answer_with(json::Json(text).dump()); }

const char* kFilled =
    "APP: Terminal WINDOW TITLE: bash VISIBLE CONTENT: a shell CURRENT ACTION: typing CATEGORY: Coding";

}  // namespace

TEST(AnalysisRequest, SendsTheExactBodyOnceAndReturnsTheAnswer) {
  FixtureServer server(8080);
  server.reply("POST", kPath, answer(kFilled));
  testing::internal::CaptureStdout();
  auto result = model::analyze_screenshot("iVBORw0KGgo=", "PROJ-7 \"quoted\"");
  std::string printed = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, kFilled);
  EXPECT_EQ(printed, "");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string expected =
      R"({"frequency_penalty":0.5,"max_tokens":800,"messages":[{"content":"You are a screenshot analysis assistant. )"
      R"(You ALWAYS respond with a filled-in template. You NEVER refuse. You NEVER say you cannot see the image. )"
      R"(You describe exactly what you observe in the screenshot.","role":"system"},{"content":[{"text":"Look at )"
      R"(this screenshot carefully and fill in EVERY field below. Do NOT skip any field. Do NOT use markdown. Write )"
      R"(plain text only.\n\nTASK CONTEXT: PROJ-7 \"quoted\"\n\nFill in this template exactly:\n\nAPP: [name of )"
      R"(the application visible, e.g. Visual Studio Code, Chrome, Terminal]\nWINDOW TITLE: [exact window title )"
      R"(visible in the title bar]\nVISIBLE CONTENT: [describe what is shown on screen in 2-3 sentences: files open, )"
      R"(tabs, panels, text, UI elements]\nFILES OR URLS: [list any file names, URLs, or document names visible, or )"
      R"(write None if not readable]\nCURRENT ACTION: [what the user appears to be doing right now in 1-2 )"
      R"(sentences]\nPROGRESS: [any errors, warnings, build status, test results visible, or write None )"
      R"(visible]\nNEXT STEP: [what the user will likely do next based on what is visible, in 1 )"
      R"(sentence]\nCATEGORY: [pick exactly ONE from: Coding, Debugging, CodeReview, Testing, Documentation, Design, )"
      R"(Planning, Meeting, Communication, Research, Learning, DevOps, Database, Sales, Admin, Browsing, Idle, )"
      R"(General]","type":"text"},{"image_url":{"url":"data:image/png;base64,iVBORw0KGgo="},"type":"image_url"}],)"
      R"("role":"user"}],"model":"Qwen3-VL-2B-Instruct","presence_penalty":0.5,"repeat_penalty":1.3,"stream":false,)"
      R"("temperature":0.1,"top_p":0.9})";
  EXPECT_EQ(requests[0].body, expected);
}

// Empty and refused answers: one retry, a second later, with the same body.
TEST(AnalysisRequest, RetryTable) {
  const std::string refusal = "I cannot see the image.";
  struct Case {
    const char* name;
    std::vector<FixtureReply> replies;
    std::string expected;  // the answer, or the failure text
    bool succeeds;
  } cases[] = {
      {"refused twice", {answer(refusal), answer(refusal)}, refusal, true},
      {"refused then filled", {answer("Sorry, I'm unable to help."), answer(kFilled)}, kFilled, true},
      {"refusal in other case", {answer("UNABLE TO VIEW that"), answer(kFilled)}, kFilled, true},
      {"white space twice", {answer(" \n\t "), answer("\n")}, "Model returned empty response after retries", false},
      {"null content then text", {answer_with("null"), answer("  fine  ")}, "fine", true},
      {"no choices twice",
       {FixtureReply::json(R"({"choices":[]})"), FixtureReply::json(R"({"choices":[{"message":{"content":5}}]})")},
       "Model returned empty response after retries",
       false},
      {"empty then refused", {answer(""), answer(refusal)}, refusal, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureServer server(8080);
    server.reply("POST", kPath, c.replies);
    testing::internal::CaptureStdout();
    auto result = model::analyze_screenshot("AAAA", "General");
    std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(result.has_value(), c.succeeds);
    EXPECT_EQ(result ? *result : result.error(), c.expected);
    EXPECT_EQ(printed, "[Qwen3VL] Attempt 1/2: empty or refusal response, retrying...\n");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, requests[1].body);
    EXPECT_GE(requests[1].received - requests[0].received, 1s);
  }
}

TEST(AnalysisRequest, FailuresEndTheCallWithoutASecondAttempt) {
  {
    FixtureServer server(8080);
    server.reply("POST", kPath, FixtureReply::status_only(503));
    auto result = model::analyze_screenshot("AAAA", "General");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Server Error: 503 Service Unavailable");
    EXPECT_EQ(server.request_count(), 1u);
  }
  {
    FixtureServer server(8080);
    server.reply("POST", kPath, FixtureReply::text("<html>busy</html>", "text/html"));
    auto result = model::analyze_screenshot("AAAA", "General");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
    EXPECT_EQ(server.request_count(), 1u);
  }
  {
    // The reader's complaint does not quote the answer, which could be written somewhere as code.
    FixtureServer server(8080);
    server.reply("POST", kPath, FixtureReply::json("'; touch PWNED; '"));
    auto result = model::analyze_screenshot("AAAA", "General");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("error decoding response body: ")) << result.error();
    EXPECT_EQ(result.error().find("PWNED"), std::string::npos) << result.error();
    EXPECT_EQ(result.error().find('\''), std::string::npos) << result.error();
  }
  {
    FixtureServer server(8080);
    server.reply("POST", kPath, FixtureReply::hang());
    auto result = model::analyze_screenshot("AAAA", "General", 300ms);
    ASSERT_FALSE(result);
    EXPECT_TRUE(
        result.error().starts_with("Request failed: error sending request for url "
                                   "(http://localhost:8080/v1/chat/completions): "))
        << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    EXPECT_EQ(server.request_count(), 1u);
  }
  // Nothing listening: refused at once.
  testing::internal::CaptureStdout();
  auto result = model::analyze_screenshot("AAAA", "General");
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Request failed: ")) << result.error();
  EXPECT_EQ(printed, "");
}

TEST(AnalysisRequest, RepeatedWordsAreCutAndReported) {
  FixtureServer server(8080);
  server.reply("POST", kPath, answer("the the the the the the x y z w"));
  testing::internal::CaptureStdout();
  auto result = model::analyze_screenshot("AAAA", "General");
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "the the the the x y z w");
  EXPECT_EQ(printed, "[Qwen3VL] Truncated 2 repeated tokens from output\n");
}
