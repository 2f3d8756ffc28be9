// The Jira-only link end to end on 127.0.0.1:12345: start_jira_oauth with the fake browser on PATH
// following Atlassian's redirect, the code exchange and the three Jira keys against loopback
// fixtures, the sign-in sessions left alone; refusals that keep the listener waiting, a second start
// and a waiting Google sign-in served by the one listener, a port held elsewhere, and a browser that
// cannot be started.
// RESOURCE_LOCK: port-12345
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/agent.hpp"
#include "auth/start_auth.hpp"
#include "core/http_client.hpp"
#include "jira/oauth_link.hpp"
#include "oauth/pkce.hpp"
#include "store/connection.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FakeOpener;
using test::FixtureReply;
using test::ScopedEnv;

namespace {

// The sync threads that agent creation starts, stopped when the test program ends.
sync::CloudSyncService sync_threads;

const std::vector<std::string> kSecrets = {"jira-access-5ecret", "jira-refresh-5ecret", "code-5ecret", "client-5ecret"};
const char* kSuccess = "Success! You can close this tab and return to Ombrelith.";
const char* kTokens =
    R"({"access_token":"jira-access-5ecret","token_type":"Bearer","refresh_token":"jira-refresh-5ecret"})";

// The listener holds the pair by reference, as the application's state does.
jira::JiraPkceVerifier& pending() {
  static jira::JiraPkceVerifier pair;
  return pair;
}

http::Outcome get_callback(const std::string& target, const http::Headers& headers) {
  auto client = http::Client::create(10s);
  return client->get("http://127.0.0.1:12345" + target, headers);
}

class JiraLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    set_config("auth_session", "stored-google-session");
    set_config("user_session", "stored-user-session");
    out_ = std::make_unique<test::OutputRecorder>(1);
    fixtures.atlassian_auth.reply("POST", "/oauth/token", FixtureReply::json(kTokens));
    fixtures.atlassian_api.reply("GET", "/oauth/token/accessible-resources",
                                 FixtureReply::json(R"([{"id":"cloud-9"},{"id":"cloud-8"}])"));
    test::redirect_to_callback_with_code(fixtures.atlassian_auth, "/authorize", "code-5ecret");
  }

  void TearDown() override {
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345, 10s)) << "a callback listener still holds the port";
    std::string out = out_->stop();
    std::cout << out;
    for (const auto& secret : kSecrets) EXPECT_EQ(out.find(secret), std::string::npos) << secret << " was logged";
    for (const auto& verifier : verifiers) EXPECT_EQ(out.find(verifier), std::string::npos) << "a verifier was logged";
  }

  std::optional<std::string> config(const char* key) {
    auto c = store::Connection::open(home.store_file());
    auto s = c->prepare("SELECT value FROM config WHERE key = ?1");
    (void)s->bind(1, std::string_view(key));
    if (!s->step().value_or(false)) return std::nullopt;
    return s->text(0);
  }

  void set_config(const char* key, const char* value) {
    auto c = store::Connection::open(home.store_file());
    auto s = c->prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
    (void)s->bind(1, std::string_view(key));
    (void)s->bind(2, std::string_view(value));
    ASSERT_TRUE(s->run());
  }

  jira::JiraHosts hosts() const { return {fixtures.atlassian_auth.url(), fixtures.atlassian_api.url(), 30s}; }

  // The newest flow's pair, noted so that the log can be searched for its verifier.
  jira::JiraPkcePair pair() {
    auto p = pending().copy();
    if (p.verifier) verifiers.push_back(*p.verifier);
    return p;
  }

  bool logged(const std::string& text) {
    return test::eventually([&] { return out_->text().find(text) != std::string::npos; }, 5s);
  }

  void expect_sign_in_untouched() {
    EXPECT_EQ(config("auth_session"), "stored-google-session");
    EXPECT_EQ(config("user_session"), "stored-user-session");
  }

  test::TempHome home;
  test::SignInFixtures fixtures;
  FakeOpener opener;
  std::unique_ptr<oauth::CallbackListener> listener = std::make_unique<oauth::CallbackListener>();
  ScopedEnv jira_id{"VITE_JIRA_CLIENT_ID", "jira-client"};
  ScopedEnv jira_secret{"VITE_JIRA_CLIENT_SECRET", "client-5ecret"};
  std::vector<std::string> verifiers;
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(JiraLinkTest, LinkFromStartToStoredKeys) {
  opener.set_mode(FakeOpener::Mode::Follow);
  EXPECT_EQ(jira::start_jira_oauth(pending(), *listener, hosts()), "Browser opened. Please authorize.");
  auto flow = pair();
  auto body = opener.followed_body();
  ASSERT_TRUE(body) << "the browser got no answer from the listener";
  EXPECT_EQ(*body, kSuccess);
  EXPECT_NE(opener.followed_headers()->find("Content-Type: text/plain; charset=UTF-8"), std::string::npos);
  EXPECT_TRUE(test::wait_port_free(12345));

  auto authorize = fixtures.atlassian_auth.requests().at(0);
  EXPECT_EQ(authorize.path, "/authorize");
  EXPECT_EQ(authorize.query("client_id"), "jira-client");
  EXPECT_EQ(authorize.query("state"), flow.csrf_state);
  EXPECT_EQ(authorize.query("code_challenge"), oauth::pkce_challenge(*flow.verifier));
  EXPECT_EQ(authorize.query("scope"), "read:jira-work read:jira-user offline_access read:me");
  EXPECT_EQ(authorize.query("audience"), std::nullopt);
  EXPECT_TRUE(authorize.target.ends_with("&scope=read%3Ajira-work+read%3Ajira-user+offline_access+read%3Ame"));

  auto token = fixtures.atlassian_auth.requests().at(1);
  EXPECT_EQ(token.body, "grant_type=authorization_code&code=code-5ecret&code_verifier=" + *flow.verifier +
                            "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback");
  EXPECT_EQ(token.header("Authorization"), "Basic amlyYS1jbGllbnQ6Y2xpZW50LTVlY3JldA==");  // jira-client:client-5ecret

  EXPECT_EQ(config("jira_access_token"), "jira-access-5ecret");
  EXPECT_EQ(config("jira_refresh_token"), "jira-refresh-5ecret");
  EXPECT_EQ(config("jira_cloud_id"), "cloud-9");
  expect_sign_in_untouched();
  EXPECT_EQ(fixtures.atlassian_api.requests().at(0).header("Authorization"), "Bearer jira-access-5ecret");
  EXPECT_TRUE(logged("Listening for Jira Callback on 12345...\n"));
  // The link's lines are its own, without the sign-in's prefix.
  EXPECT_EQ(out_->text().find("[Auth]"), std::string::npos);
  EXPECT_EQ(out_->text().find("] Listening"), std::string::npos);
}

TEST_F(JiraLinkTest, RefusalsKeepTheListenerWaiting) {
  fixtures.atlassian_auth.reply(
      "POST", "/oauth/token",
      {FixtureReply::json(R"({"error":"invalid_grant","error_description":"Authorization code already used"})", 403),
       FixtureReply::json(kTokens)});
  opener.set_mode(FakeOpener::Mode::Record);
  ASSERT_TRUE(jira::start_jira_oauth(pending(), *listener, hosts()));
  std::string state = *pair().csrf_state;
  ASSERT_TRUE(test::eventually([&] { return opener.opened().size() == 1; }));
  // The user's browser opens the start page and goes on to Atlassian with the flow's cookie.
  test::TestBrowser browser;
  auto start = browser.get(opener.opened().front());
  ASSERT_EQ(start.status, 302);
  EXPECT_TRUE(start.location.starts_with(fixtures.atlassian_auth.url("/authorize?"))) << start.location;
  EXPECT_NE(start.location.find("&state=" + state + "&"), std::string::npos) << start.location;

  struct Step {
    std::string target;
    int status;
    std::string body;
    bool cookie = true;
  } steps[] = {
      // Without the cookie even a good code and state stay away from the token endpoint.
      {"/callback?code=code-5ecret&state=" + state, 403,
       "Error: This browser did not start the sign-in. Start it again from Ombrelith.", false},
      {"/callback?error=access_denied&state=" + state, 500, ""},
      {"/callback?code=code-5ecret&state=" + state + "x", 500, ""},
      {"/callback?code=code-5ecret", 500, ""},
      {"/callback?code=code-5ecret&state=" + state, 200,
       "Error Exchange Failed: invalid_grant (403 Forbidden): Authorization code already used"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.target);
    auto answer = get_callback(step.target, step.cookie ? browser.cookie_headers() : http::Headers{});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, step.status);
    EXPECT_EQ(answer->body, step.body);
    if (step.status == 200) {
      EXPECT_EQ(answer->content_type, "text/plain; charset=UTF-8");
    }
  }
  EXPECT_EQ(fixtures.atlassian_auth.request_count(), 1u) << "only the last step reached the token endpoint";
  EXPECT_EQ(fixtures.atlassian_auth.requests().back().path, "/oauth/token");
  EXPECT_EQ(config("jira_access_token"), std::nullopt);
  EXPECT_TRUE(
      logged("\nOAuth Token Exchange Failed: invalid_grant (403 Forbidden): Authorization code already used\n"));

  // A valid code on any path completes the link.
  auto done = get_callback("/?state=" + state + "&code=code-5ecret", browser.cookie_headers());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, kSuccess);
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_EQ(config("jira_access_token"), "jira-access-5ecret");
  EXPECT_EQ(config("jira_cloud_id"), "cloud-9");
  expect_sign_in_untouched();
}

TEST_F(JiraLinkTest, TheOneListenerServesTheNewestStart) {
  opener.set_mode(FakeOpener::Mode::Record);
  // A Google sign-in left waiting, then two link starts (a double click).
  auth::PendingOAuth google;
  test::SignInFixtures other;
  // Each opener is its own process and records its page when it runs, so each start waits for its page to be
  // recorded: the pages are then listed in the order of the starts.
  auto opened = [&](std::size_t count) { return test::eventually([&] { return opener.opened().size() == count; }); };
  ASSERT_TRUE(auth::start_auth(google, *listener, "google", other.hosts()));
  ASSERT_TRUE(opened(1));
  ASSERT_EQ(jira::start_jira_oauth(pending(), *listener, hosts()), "Browser opened. Please authorize.");
  auto first = pair();
  ASSERT_TRUE(opened(2));
  ASSERT_EQ(jira::start_jira_oauth(pending(), *listener, hosts()), "Browser opened. Please authorize.");
  auto second = pair();
  ASSERT_TRUE(opened(3));
  EXPECT_NE(first.csrf_state, second.csrf_state);
  EXPECT_EQ(out_->text().find("busy"), std::string::npos);

  // The earlier starts' pages are no longer good; the newest one is.
  test::TestBrowser browser;
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(browser.get(opener.opened().at(i)).status, 404);
  ASSERT_EQ(browser.get(opener.opened().at(2)).status, 302);
  auto stale = get_callback("/callback?code=code-5ecret&state=" + *first.csrf_state, browser.cookie_headers());
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 500);
  auto done = get_callback("/callback?code=code-5ecret&state=" + *second.csrf_state, browser.cookie_headers());
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body, kSuccess);
  auto token = fixtures.atlassian_auth.requests().back();
  EXPECT_NE(token.body.find("&code_verifier=" + *second.verifier + "&"), std::string::npos);
  EXPECT_EQ(other.backend.request_count(), 0u);
  EXPECT_TRUE(test::wait_port_free(12345)) << "a listener stayed behind";
  expect_sign_in_untouched();
}

TEST_F(JiraLinkTest, PortHeldElsewhereOpensNoBrowser) {
  test::FixtureServer holder(12345);
  EXPECT_EQ(jira::start_jira_oauth(pending(), *listener, hosts()), fail("Jira OAuth: Port 12345 busy."));
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_TRUE(logged("Jira OAuth: Port 12345 busy.\n"));
  EXPECT_EQ(out_->text().find("Listening"), std::string::npos);
  EXPECT_EQ(holder.request_count(), 0u);
}

TEST_F(JiraLinkTest, BrowserThatCannotStartLeavesNothingListening) {
  opener.remove_from_path();
  auto started = jira::start_jira_oauth(pending(), *listener, hosts());
  EXPECT_EQ(started, fail("xdg-open was not found on PATH: No such file or directory"));
  EXPECT_TRUE(pair().verifier.has_value()) << "the pair stays stored";
  EXPECT_FALSE(listener->is_open());
  EXPECT_TRUE(test::wait_port_free(12345));
}
