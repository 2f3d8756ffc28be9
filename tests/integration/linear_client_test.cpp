// The Linear client against a loopback fixture of Linear's API host that records every request: the
// token from the stored session, the two GraphQL requests byte for byte, the answers mapped, and
// every failure text; no token in any log line or message.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "commands/command_table.hpp"
#include "linear/issues.hpp"
#include "linear/profile.hpp"
#include "linear/token.hpp"
#include "store/connection.hpp"
#include "support/fixture_server.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;

namespace {

// The sync threads that agent creation starts, stopped when the test program ends.
sync::CloudSyncService sync_threads;

const char* kToken = "lin-access-5ecret";

class LinearClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    sign_in("linear");
    out_ = std::make_unique<test::OutputRecorder>(1);
  }

  void TearDown() override {
    std::string out = out_->stop();
    std::cout << out;
    EXPECT_EQ(out.find(kToken), std::string::npos) << "the token was logged";
  }

  void sign_in(const std::string& provider) {
    auth::save_auth_session(
        auth::AuthSession{auth::AuthUser{"u", "u@example.com", "U", std::nullopt, provider}, kToken, "r", provider});
  }

  void set_session_text(const char* text) {
    auto c = store::Connection::open(home.store_file());
    auto s = c->prepare("INSERT OR REPLACE INTO config (key, value) VALUES ('auth_session', ?1)");
    (void)s->bind(1, std::string_view(text));
    ASSERT_TRUE(s->run());
  }

  bool logged(const std::string& text) {
    return test::eventually([&] { return out_->text().find(text) != std::string::npos; }, 5s);
  }

  linear::LinearApi api() const { return {server.url(), 30s}; }

  test::TempHome home;
  test::FixtureServer server;
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(LinearClientTest, TasksRequestAndMapping) {
  server.reply("POST", "/graphql",
               FixtureReply::json(R"({"data":{"viewer":{"assignedIssues":{"nodes":[)"
                                  R"({"id":"i2","identifier":"ENG-2","title":"Later","state":{"name":"Todo"}},)"
                                  R"({"id":"i1","identifier":"ENG-1","title":"No state"}]}}}})"));
  auto tasks = linear::fetch_linear_tasks(api());
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(*tasks, (std::vector<linear::LinearTask>{{"i2", "ENG-2", "Later", "Todo"},
                                                     {"i1", "ENG-1", "No state", "Unknown"}}));
  auto calls = server.requests();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, "/graphql");
  EXPECT_EQ(calls[0].body, linear::assigned_issues_body());
  EXPECT_EQ(calls[0].body.size(), 191u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer lin-access-5ecret");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(logged("[Linear] Fetched 2 issues\n"));
}

TEST_F(LinearClientTest, ErrorsOnlyAnswerGivesAnEmptyList) {
  server.reply("POST", "/graphql",
               FixtureReply::json(R"({"data":null,"errors":[{"message":"Argument Validation Error"}]})"));
  EXPECT_EQ(linear::fetch_linear_tasks(api()), std::vector<linear::LinearTask>{});
  EXPECT_TRUE(logged("[Linear] Fetched 0 issues\n"));
}

TEST_F(LinearClientTest, ProfileRequestAndReply) {
  server.reply("POST", "/graphql",
               {FixtureReply::json(R"({"data":{"viewer":{"id":"u1","name":"Lin Ear","email":"lin@example.com",)"
                                   R"("avatarUrl":"https://a/l.png"}}})"),
                FixtureReply::json(R"({"data":{"viewer":{"id":"u1","name":"Lin Ear","email":"lin@example.com"}}})")});
  auto full = linear::fetch_linear_profile(api());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, (linear::LinearProfile{"u1", "Lin Ear", "lin@example.com", "https://a/l.png"}));
  auto bare = linear::fetch_linear_profile(api());
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(commands::reply::encode(*bare),
            R"({"id":"u1","name":"Lin Ear","email":"lin@example.com","avatar_url":null})");
  auto calls = server.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].body, R"({"query": "{ viewer { id name email avatarUrl } }"})");
  EXPECT_EQ(calls[0].body.size(), 51u);
  EXPECT_EQ(calls[0].header("Authorization"), "Bearer lin-access-5ecret");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
}

TEST_F(LinearClientTest, SessionsThatGiveNoLinearTokenMakeNoRequest) {
  struct Row {
    std::optional<std::string> provider;  // a stored session of this provider
    const char* text;                     // else this stored text (nullptr: no session at all)
    const char* message;
  } rows[] = {
      {"jira", nullptr, "Not logged in with Linear"},
      {"google", nullptr, "Not logged in with Linear"},
      {std::nullopt, nullptr, "Not logged in with Linear"},
      {std::nullopt, "{not json", "Invalid session"},
      {std::nullopt, R"({"provider":"linear"})", "No access token"},
      {std::nullopt, R"({"provider":"linear","access_token":null})", "No access token"},
      {std::nullopt, R"({"provider":"Linear","access_token":"t"})", "Not logged in with Linear"},
      {std::nullopt, R"(["linear","t"])", "Not logged in with Linear"},
  };
  for (const auto& row : rows) {
    (void)auth::logout();
    if (row.provider) sign_in(*row.provider);
    if (row.text) set_session_text(row.text);
    SCOPED_TRACE(row.provider.value_or(row.text ? row.text : "<none>"));
    EXPECT_EQ(linear::get_linear_token(), fail(row.message));
    EXPECT_EQ(linear::fetch_linear_tasks(api()), fail(row.message));
    EXPECT_EQ(linear::fetch_linear_profile(api()), fail(row.message));
  }
  EXPECT_EQ(server.request_count(), 0u);
  set_session_text(R"({"provider":"linear","access_token":"bare-token"})");
  EXPECT_EQ(linear::get_linear_token(), "bare-token");
}

// The Linear link's token (kept beside a sign-in with another provider) serves whenever the stored
// session is not a Linear sign-in; a Linear sign-in's own token comes first.
TEST_F(LinearClientTest, TheLinkServesEverySessionButALinearSignIn) {
  struct Row {
    std::optional<std::string> provider;  // a stored session of this provider
    const char* text;                     // else this stored text (nullptr: no session at all)
    std::string token;
  } rows[] = {
      {"google", nullptr, "link-token"},         {"jira", nullptr, "link-token"}, {std::nullopt, nullptr, "link-token"},
      {std::nullopt, "{not json", "link-token"}, {"linear", nullptr, kToken},
  };
  for (const auto& row : rows) {
    (void)auth::logout();
    if (row.provider) sign_in(*row.provider);
    if (row.text) set_session_text(row.text);
    auto c = store::Connection::open(home.store_file());
    ASSERT_TRUE(c->exec("INSERT OR REPLACE INTO config (key, value) VALUES ('linear_access_token', 'link-token')"));
    SCOPED_TRACE(row.provider.value_or(row.text ? row.text : "<none>"));
    EXPECT_EQ(linear::get_linear_token(), row.token);
  }
  server.reply("POST", "/graphql", FixtureReply::json(R"({"data":{"viewer":{"assignedIssues":{"nodes":[]}}}})"));
  sign_in("google");
  ASSERT_TRUE(linear::fetch_linear_tasks(api()));
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer link-token");
}

TEST_F(LinearClientTest, FailureTexts) {
  server.reply("POST", "/graphql",
               {FixtureReply::json(R"({"errors":[{"message":"Authentication required"}]})", 401),
                FixtureReply::text("<html>maintenance</html>", "text/html", 503),
                FixtureReply::text("<html>maintenance</html>", "text/html", 200)});
  EXPECT_EQ(linear::fetch_linear_tasks(api()), fail("Linear API failed: 401 Unauthorized"));
  EXPECT_EQ(linear::fetch_linear_profile(api()), fail("Linear API failed: 503 Service Unavailable"));
  auto html = linear::fetch_linear_tasks(api());
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body: ")) << html.error();

  for (const linear::LinearApi& down :
       {linear::LinearApi{"http://127.0.0.1:1", 30s}, linear::LinearApi{server.url("/slow"), 300ms}}) {
    server.reply("POST", "/slow/graphql", FixtureReply::hang());
    auto tasks = linear::fetch_linear_tasks(down);
    ASSERT_FALSE(tasks);
    EXPECT_TRUE(tasks.error().starts_with("Linear API error: error sending request for url (" + down.url + "/graphql)"))
        << tasks.error();
  }
  EXPECT_EQ(out_->text().find("Fetched"), std::string::npos);
}
