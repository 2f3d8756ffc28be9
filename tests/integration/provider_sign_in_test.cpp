// The Jira and Linear sign-ins end to end: start_auth, the fake browser following the provider's
// redirect to the callback listener, the code exchange and user lookup against loopback fixtures,
// and the stored session; the listener's refusals and failures, and the port rules.
// RESOURCE_LOCK: port-12345
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agent/agent.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/provider_callback.hpp"
#include "auth/session.hpp"
#include "auth/start_auth.hpp"
#include "core/http_client.hpp"
#include "linear/token.hpp"
#include "oauth/pkce.hpp"
#include "store/connection.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using namespace ombrelith::auth;
using namespace ombrelith::oauth;
using namespace std::chrono_literals;
using test::FakeOpener;
using test::FixtureReply;
using test::ScopedEnv;

namespace {

// The sync threads of the agents made here: each waits its 600 seconds, so none runs in these runs.
sync::CloudSyncService sync_threads;

// Every value a log line or an error text must never show.
const std::vector<std::string> kSecrets = {"lin-access-5ecret",  "lin-refresh-5ecret",  "code-5ecret",
                                           "jira-access-5ecret", "jira-refresh-5ecret", "client-5ecret"};

// The listener holds the pending flow by reference, as the application's state does.
PendingOAuth& pending() {
  static PendingOAuth record;
  return record;
}

std::optional<std::string> config_value(const std::filesystem::path& db, const char* key) {
  auto c = store::Connection::open(db);
  auto s = c->prepare("SELECT value FROM config WHERE key = ?1");
  (void)s->bind(1, std::string_view(key));
  if (!s->step().value_or(false)) return std::nullopt;
  return s->text(0);
}

void set_config(const std::filesystem::path& db, const char* key, const char* value) {
  auto c = store::Connection::open(db);
  auto s = c->prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
  (void)s->bind(1, std::string_view(key));
  (void)s->bind(2, std::string_view(value));
  ASSERT_TRUE(s->run());
}

http::Outcome get_callback(const std::string& target, http::Headers headers = {}) {
  auto client = http::Client::create(10s);
  return client->get("http://127.0.0.1:12345" + target, headers);
}

class ProviderSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    out_ = std::make_unique<test::OutputRecorder>(1);
    err_ = std::make_unique<test::OutputRecorder>(2);
    fixtures.linear_api.reply("POST", "/oauth/token",
                              FixtureReply::json(R"({"access_token":"lin-access-5ecret","token_type":"Bearer",)"
                                                 R"("refresh_token":"lin-refresh-5ecret","expires_in":3600})"));
    fixtures.linear_api.reply(
        "POST", "/graphql",
        FixtureReply::json(R"({"data":{"viewer":{"id":"lin-user","email":"lin@example.com","name":"Lin Ear",)"
                           R"("avatarUrl":"https://img.example/lin.png"}}})"));
    fixtures.atlassian_auth.reply("POST", "/oauth/token",
                                  FixtureReply::json(R"({"access_token":"jira-access-5ecret","token_type":"Bearer",)"
                                                     R"("refresh_token":"jira-refresh-5ecret","scope":"read:me"})"));
    fixtures.atlassian_api.reply(
        "GET", "/me",
        FixtureReply::json(
            R"({"account_id":"acc-1","email":"jay@example.com","name":"Jay Ira","picture":"https://p/j"})"));
    fixtures.atlassian_api.reply("GET", "/oauth/token/accessible-resources",
                                 FixtureReply::json(R"([{"id":"cloud-1","name":"site"},{"id":"cloud-2"}])"));
    test::redirect_to_callback_with_code(fixtures.linear_web, "/oauth/authorize", "code-5ecret");
    test::redirect_to_callback_with_code(fixtures.atlassian_auth, "/authorize", "code-5ecret");
  }

  void TearDown() override {
    // No flow may outlive its test: the next one needs the port.
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345, 10s)) << "a callback listener still holds the port";
    std::string out = out_->stop();
    std::string err = err_->stop();
    std::cout << out;
    std::cerr << err;
    for (const auto& secret : kSecrets) {
      EXPECT_EQ(out.find(secret), std::string::npos) << secret << " appears in the output";
      EXPECT_EQ(err.find(secret), std::string::npos) << secret << " appears in the error output";
    }
    if (!verifier.empty()) {
      EXPECT_EQ(out.find(verifier), std::string::npos) << "the PKCE verifier was logged";
    }
  }

  // The output so far, while recording goes on.
  std::string output_so_far() { return out_->text(); }

  std::optional<AuthSession> stored() {
    auto s = get_auth_session();
    return s && *s ? std::optional<AuthSession>(**s) : std::nullopt;
  }

  // The user's browser opens the newest start page the opener was given, and keeps the flow's cookie.
  void open_start_page() {
    ASSERT_TRUE(test::eventually([&] { return !opener.opened().empty(); }));
    auto start = browser.get(opener.opened().back());
    ASSERT_EQ(start.status, 302) << start.body;
  }

  http::Outcome callback(const std::string& target, http::Headers headers = {}) {
    for (auto& h : browser.cookie_headers()) headers.push_back(h);
    return get_callback(target, headers);
  }

  test::TempHome home;
  test::SignInFixtures fixtures;
  FakeOpener opener;
  test::TestBrowser browser;
  std::unique_ptr<CallbackListener> listener = std::make_unique<CallbackListener>();
  ScopedEnv linear_id{"VITE_LINEAR_CLIENT_ID", "lin-client"};
  ScopedEnv linear_secret{"VITE_LINEAR_CLIENT_SECRET", std::nullopt};
  ScopedEnv jira_id{"VITE_JIRA_CLIENT_ID", "jira-client"};
  ScopedEnv jira_secret{"VITE_JIRA_CLIENT_SECRET", "client-5ecret"};
  std::string verifier;
  std::unique_ptr<test::OutputRecorder> out_;
  std::unique_ptr<test::OutputRecorder> err_;
};

}  // namespace

TEST_F(ProviderSignInTest, LinearSignInWithoutSecretFromStartToStoredSession) {
  opener.set_mode(FakeOpener::Mode::Follow);
  auto started = start_auth(pending(), *listener, "linear", fixtures.hosts());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Browser opened for linear login");
  PendingFlow flow = copy_pending_oauth(pending());
  verifier = flow.code_verifier.value_or("");
  EXPECT_EQ(flow.provider, "linear");

  auto body = opener.followed_body();
  ASSERT_TRUE(body) << "the browser got no answer from the listener";
  EXPECT_NE(body->find("<title>Ombrelith - Login Successful</title>"), std::string::npos);
  EXPECT_NE(opener.followed_headers()->find("Content-Type: text/html"), std::string::npos);

  // The browser was sent to the authorize URL that carries this flow's state and challenge.
  auto authorize = fixtures.linear_web.requests().at(0);
  EXPECT_EQ(authorize.query("state"), flow.csrf_state);
  EXPECT_EQ(authorize.query("code_challenge"), pkce_challenge(verifier));
  EXPECT_EQ(authorize.query("client_id"), "lin-client");
  EXPECT_EQ(authorize.query("audience"), std::nullopt);

  auto calls = fixtures.linear_api.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/oauth/token");
  EXPECT_EQ(calls[0].body, "grant_type=authorization_code&code=code-5ecret&code_verifier=" + verifier +
                               "&client_id=lin-client&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback");
  EXPECT_EQ(calls[0].header("Accept"), "application/json");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(calls[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(calls[1].path, "/graphql");
  EXPECT_EQ(calls[1].body, R"({ "query": "{ viewer { id email name avatarUrl } }" })");
  EXPECT_EQ(calls[1].body.size(), 53u);
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer lin-access-5ecret");
  EXPECT_EQ(calls[1].header("Content-Type"), "application/json");

  ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
  EXPECT_EQ(*stored(),
            (AuthSession{AuthUser{"lin-user", "lin@example.com", "Lin Ear", "https://img.example/lin.png", "linear"},
                         "lin-access-5ecret", "lin-refresh-5ecret", "linear"}));
  EXPECT_EQ(config_value(home.store_file(), "jira_access_token"), std::nullopt);
  EXPECT_TRUE(test::wait_port_free(12345));
  std::string log = output_so_far();
  EXPECT_NE(log.find("[Auth] Listening for callback on 12345...\n"), std::string::npos);
  EXPECT_NE(log.find("[Auth] Session saved for: lin@example.com\n"), std::string::npos);
}

// Linking Linear while signed in with Google only adds a task source: the token goes beside the
// sign-in, both sessions stay, and the Linear client and the hosted-backend session both work.
TEST_F(ProviderSignInTest, LinearLinkKeepsTheGoogleSessionAndFeedsTheLinearClient) {
  AuthSession google{AuthUser{"g-user", "grace@example.com", "Grace", std::nullopt, "google"}, "g-access", "g-refresh",
                     "google"};
  save_auth_session(google);
  set_config(home.store_file(), "user_session",
             R"({"user_id":"g-user","team_id":"team-1","access_token":"g-access","refresh_token":"g-refresh",)"
             R"("email":"grace@example.com"})");
  auto user_session_before = config_value(home.store_file(), "user_session");

  opener.set_mode(FakeOpener::Mode::Follow);
  auto started = start_linear_link(pending(), *listener, fixtures.hosts());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Browser opened. Please authorize.");
  verifier = copy_pending_oauth(pending()).code_verifier.value_or("");
  auto body = opener.followed_body();
  ASSERT_TRUE(body) << "the browser got no answer from the listener";
  EXPECT_NE(body->find("<title>Ombrelith - Login Successful</title>"), std::string::npos);
  EXPECT_TRUE(test::wait_port_free(12345));

  EXPECT_EQ(config_value(home.store_file(), "linear_access_token"), "lin-access-5ecret");
  EXPECT_EQ(stored(), google);
  EXPECT_EQ(config_value(home.store_file(), "user_session"), user_session_before);
  auto calls = fixtures.linear_api.requests();
  ASSERT_EQ(calls.size(), 1u) << "the link asks Linear for nothing but the token";
  EXPECT_EQ(calls[0].path, "/oauth/token");

  EXPECT_EQ(linear::get_linear_token(), "lin-access-5ecret");
  auto current = sync::get_current_user();
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->user_id, "g-user");
  EXPECT_EQ((*current)->access_token, "g-access");
  EXPECT_NE(output_so_far().find("[Auth] Linear linked as a task source; the sign-in session is unchanged\n"),
            std::string::npos);
}

TEST_F(ProviderSignInTest, JiraSignInWithSecretStoresTheJiraKeys) {
  opener.set_mode(FakeOpener::Mode::Follow);
  ASSERT_TRUE(start_auth(pending(), *listener, "jira", fixtures.hosts()));
  verifier = copy_pending_oauth(pending()).code_verifier.value_or("");
  ASSERT_TRUE(opener.followed_body());
  ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
  EXPECT_TRUE(test::wait_port_free(12345));

  auto authorize = fixtures.atlassian_auth.requests().at(0);
  EXPECT_EQ(authorize.query("audience"), "127.0.0.1");
  EXPECT_EQ(authorize.query("scope"), "read:jira-work read:jira-user offline_access read:me");
  EXPECT_TRUE(authorize.target.ends_with("&audience=127.0.0.1")) << authorize.target;

  auto token = fixtures.atlassian_auth.requests().at(1);
  EXPECT_EQ(token.body, "grant_type=authorization_code&code=code-5ecret&code_verifier=" + verifier +
                            "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback");
  // "jira-client:client-5ecret"
  EXPECT_EQ(token.header("Authorization"), "Basic amlyYS1jbGllbnQ6Y2xpZW50LTVlY3JldA==");

  EXPECT_EQ(*stored(), (AuthSession{AuthUser{"acc-1", "jay@example.com", "Jay Ira", "https://p/j", "jira"},
                                    "jira-access-5ecret", "jira-refresh-5ecret", "jira"}));
  EXPECT_EQ(config_value(home.store_file(), "jira_access_token"), "jira-access-5ecret");
  EXPECT_EQ(config_value(home.store_file(), "jira_refresh_token"), "jira-refresh-5ecret");
  EXPECT_EQ(config_value(home.store_file(), "jira_cloud_id"), "cloud-1");
  for (const auto& r : fixtures.atlassian_api.requests())
    EXPECT_EQ(r.header("Authorization"), "Bearer jira-access-5ecret");
  std::string log = output_so_far();
  EXPECT_NE(log.find("[Auth] Saved Jira cloud_id: cloud-1\n"), std::string::npos);
  EXPECT_NE(log.find("[Auth] Jira-specific tokens saved for jira compatibility\n"), std::string::npos);
}

TEST_F(ProviderSignInTest, JiraWithoutRefreshTokenAndNoSitesLeavesTheOtherKeys) {
  set_config(home.store_file(), "jira_cloud_id", "earlier-cloud");
  set_config(home.store_file(), "jira_refresh_token", "earlier-refresh");
  fixtures.atlassian_auth.reply("POST", "/oauth/token",
                                FixtureReply::json(R"({"access_token":"jira-access-5ecret","token_type":"Bearer"})"));
  fixtures.atlassian_api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json("[]"));
  opener.set_mode(FakeOpener::Mode::Follow);
  ASSERT_TRUE(start_auth(pending(), *listener, "jira", fixtures.hosts()));
  ASSERT_TRUE(opener.followed_body());
  ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_EQ(stored()->refresh_token, std::nullopt);
  EXPECT_EQ(config_value(home.store_file(), "jira_access_token"), "jira-access-5ecret");
  EXPECT_EQ(config_value(home.store_file(), "jira_refresh_token"), "earlier-refresh");
  EXPECT_EQ(config_value(home.store_file(), "jira_cloud_id"), "earlier-cloud");
  std::string log = output_so_far();
  EXPECT_EQ(log.find("Saved Jira cloud_id"), std::string::npos);
  EXPECT_NE(log.find("[Auth] Jira-specific tokens saved for jira compatibility\n"), std::string::npos);
}

TEST_F(ProviderSignInTest, RefusalsAndFailuresKeepTheListenerWaiting) {
  // The token endpoint answers, in turn: invalid_grant; a redirect (not followed); an HTML page;
  // JSON under a text content type; then good answers. The user lookup first answers no JSON.
  FixtureReply redirect = FixtureReply::status_only(302);
  redirect.headers.emplace_back("Location", fixtures.linear_api.url("/elsewhere"));
  FixtureReply json_as_text = FixtureReply::text(R"({"access_token":"lin-access-5ecret","token_type":"Bearer"})");
  fixtures.linear_api.reply(
      "POST", "/oauth/token",
      {FixtureReply::json(R"({"error":"invalid_grant","error_description":"The code has expired"})", 400), redirect,
       FixtureReply::text("<html>lin-access-5ecret</html>", "text/html"), json_as_text,
       FixtureReply::json(R"({"access_token":"lin-access-5ecret","token_type":"Bearer"})")});
  fixtures.linear_api.reply("GET", "/elsewhere", FixtureReply::json(R"({"access_token":"x","token_type":"Bearer"})"));
  fixtures.linear_api.reply(
      "POST", "/graphql",
      {FixtureReply::text("not json", "text/plain"), FixtureReply::json(R"({"data":{"viewer":{"id":"v"}}})")});

  ASSERT_TRUE(start_auth(pending(), *listener, "linear", fixtures.hosts()));
  PendingFlow flow = copy_pending_oauth(pending());
  verifier = *flow.code_verifier;
  open_start_page();
  std::string good = "/callback?code=code-5ecret&state=" + *flow.csrf_state;

  struct Step {
    std::string target;
    http::Headers headers;
    int status;
    std::string body_start;
  } steps[] = {
      {"/callback", {}, 500, ""},
      {good, {{"Cookie", "ombrelith_sign_in=forged"}}, 403, "Error: This browser did not start the sign-in."},
      {"/callback?state=" + *flow.csrf_state, {}, 500, ""},
      {"/callback?code=code-5ecret&state=wrong", {}, 200, "Error: Invalid OAuth state"},
      {"/callback?code=code-5ecret", {}, 200, "Error: Invalid OAuth state"},
      {good, {{"Host", "attacker.example:12345"}}, 421, ""},
      {good, {}, 200, "Error: Token exchange failed: invalid_grant (400 Bad Request): The code has expired"},
      {good, {}, 200, "Error: Token exchange failed: unexpected answer 302 Found"},
      {good, {}, 200, "Error: Token exchange failed: unexpected content type \"text/html"},
      {good, {}, 200, "Error: Token exchange failed: unexpected content type \"text/plain"},
      {good, {}, 200, "Error: error decoding response body: "},
  };
  for (const auto& step : steps) {
    // A step's own Cookie header replaces the browser's.
    auto answer = step.headers.empty() || step.headers[0].first != "Cookie" ? callback(step.target, step.headers)
                                                                            : get_callback(step.target, step.headers);
    ASSERT_TRUE(answer) << answer.error().message;
    SCOPED_TRACE(step.target);
    EXPECT_EQ(answer->status, step.status);
    EXPECT_TRUE(answer->body.starts_with(step.body_start)) << answer->body;
    if (step.status == 200 || step.status == 403) {
      EXPECT_EQ(answer->content_type, "text/plain; charset=UTF-8");
    } else {
      EXPECT_EQ(answer->body, "");
    }
    for (const auto& secret : kSecrets) EXPECT_EQ(answer->body.find(secret), std::string::npos) << answer->body;
    EXPECT_EQ(stored(), std::nullopt);
  }
  EXPECT_EQ(fixtures.linear_api.request_count(), 5u + 1u) << "the foreign Host reached the exchange";
  EXPECT_EQ(fixtures.linear_api.requests().back().path, "/graphql");

  auto done = callback("/other/path?state=" + *flow.csrf_state + "&code=code-5ecret");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->content_type, "text/html");
  EXPECT_NE(done->body.find("Login Successful!"), std::string::npos);
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_EQ(*stored(),
            (AuthSession{AuthUser{"v", "", "", std::nullopt, "linear"}, "lin-access-5ecret", std::nullopt, "linear"}));
}

// Eight local clients send junk codes while the user's browser completes the sign-in: those without
// the flow's cookie (another user's) are refused before any exchange, and however many carry it,
// the token endpoint sees at most a few exchanges a second, one at a time; the browser's own
// callback is answered within its deadline.
TEST_F(ProviderSignInTest, AJunkCodeFloodNeitherHoldsTheCallbackNorFloodsTheProvider) {
  fixtures.linear_api.handle("POST", "/oauth/token", [](const test::RecordedRequest& r) {
    if (r.body.find("&code=code-5ecret&") == std::string::npos)
      return FixtureReply::json(R"({"error":"invalid_grant","error_description":"Unknown code"})", 400);
    return FixtureReply::json(R"({"access_token":"lin-access-5ecret","token_type":"Bearer"})");
  });
  ASSERT_TRUE(start_auth(pending(), *listener, "linear", fixtures.hosts()));
  PendingFlow flow = copy_pending_oauth(pending());
  verifier = *flow.code_verifier;
  open_start_page();
  const std::string junk = "http://127.0.0.1:12345/callback?code=junk&state=" + *flow.csrf_state;
  const http::Headers with_cookie = browser.cookie_headers();

  std::atomic<bool> stop = false;
  std::atomic<int> refused = 0;
  std::atomic<int> sent = 0;
  std::vector<std::thread> flood;
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i)
    flood.emplace_back([&, i] {
      auto client = http::Client::create(10s);
      while (!stop) {
        auto answer = client->get(junk, i % 2 == 0 ? http::Headers{} : with_cookie);
        ++sent;
        if (answer && answer->status == 403) ++refused;
      }
    });
  std::this_thread::sleep_for(1s);
  auto done = callback("/callback?code=code-5ecret&state=" + *flow.csrf_state);
  stop = true;
  for (auto& t : flood) t.join();
  auto took = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(done) << done.error().message;
  EXPECT_NE(done->body.find("Login Successful!"), std::string::npos) << done->body;
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->access_token, "lin-access-5ecret");
  std::size_t exchanges = 0;
  for (const auto& r : fixtures.linear_api.requests()) exchanges += r.path == "/oauth/token" ? 1 : 0;
  std::cout << sent << " junk callbacks (" << refused << " refused for want of the cookie) in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms; " << exchanges
            << " token requests\n";
  EXPECT_GT(refused, 0);
  EXPECT_LE(static_cast<long>(exchanges), static_cast<long>(took / 250ms + 2));
}

TEST_F(ProviderSignInTest, NoPendingProviderFlowAcceptsNothing) {
  PendingOAuth never_started;
  PendingOAuth backend_flow;
  set_pending_oauth(backend_flow, "verifier", "google", std::nullopt);
  PendingOAuth empty_state;
  set_pending_oauth(empty_state, "verifier", "linear", "");
  CallbackRequest request{"/callback", {{"code", "code-5ecret"}, {"state", ""}}};
  for (PendingOAuth* p : {&never_started, &backend_flow, &empty_state}) {
    auto answer = handle_provider_callback(*p, fixtures.hosts(), request);
    EXPECT_EQ(answer.body, "Error: Invalid OAuth state");
    EXPECT_FALSE(answer.end);
  }
  EXPECT_EQ(fixtures.linear_api.request_count(), 0u);
}

TEST_F(ProviderSignInTest, OneListenerServesTheNewestFlowAndClosesWithIt) {
  // A double click: two starts while the listener waits. The one listener serves the newest flow,
  // and no second listener is left behind to hold the port afterwards.
  // Each opener is its own process and records its page when it runs: the first start's page is recorded before
  // the second start, so the pages are listed in the order of the starts.
  ASSERT_TRUE(start_auth(pending(), *listener, "linear", fixtures.hosts()));
  PendingFlow linear = copy_pending_oauth(pending());
  ASSERT_TRUE(test::eventually([&] { return opener.opened().size() == 1; }));
  ASSERT_TRUE(start_auth(pending(), *listener, "jira", fixtures.hosts()));
  PendingFlow jira = copy_pending_oauth(pending());
  EXPECT_EQ(jira.provider, "jira");
  EXPECT_EQ(output_so_far().find("busy"), std::string::npos);

  ASSERT_TRUE(test::eventually([&] { return opener.opened().size() == 2; }));
  EXPECT_EQ(browser.get(opener.opened().front()).status, 404) << "the older start page is no longer good";
  open_start_page();
  auto stale = callback("/callback?code=code-5ecret&state=" + *linear.csrf_state);
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->body, "Error: Invalid OAuth state");
  auto answer = callback("/callback?code=code-5ecret&state=" + *jira.csrf_state);
  ASSERT_TRUE(answer);
  EXPECT_NE(answer->body.find("Login Successful!"), std::string::npos);
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->provider, "jira");
  EXPECT_EQ(fixtures.linear_api.request_count(), 0u);
  EXPECT_TRUE(test::wait_port_free(12345)) << "a listener stayed behind";
  EXPECT_FALSE(listener->is_open());

  // The next sign-in binds again at once, and an abandoned one closes after its time limit.
  ASSERT_TRUE(logout());
  opener.set_mode(FakeOpener::Mode::Follow);
  ASSERT_TRUE(start_auth(pending(), *listener, "linear", fixtures.hosts()));
  ASSERT_TRUE(opener.followed_body());
  ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
  EXPECT_EQ(stored()->provider, "linear");
  std::string log = output_so_far();
  EXPECT_EQ(log.find("busy"), std::string::npos);
  EXPECT_EQ(log.find("Could not bind"), std::string::npos);

  listener = std::make_unique<CallbackListener>(ListenerOptions{.lifetime = 300ms});
  opener.set_mode(FakeOpener::Mode::Record);
  ASSERT_TRUE(start_auth(pending(), *listener, "linear", fixtures.hosts()));
  ASSERT_TRUE(test::eventually([&] { return !listener->is_open(); }));
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_TRUE(test::eventually([&] {
    return output_so_far().find("[Auth] Callback listener closed: no sign-in callback came within 300 ms\n") !=
           std::string::npos;
  }));
}

TEST_F(ProviderSignInTest, PortHeldElsewhereFailsTheStartBeforeTheBrowserOpens) {
  test::FixtureServer holder(12345);
  listener = std::make_unique<CallbackListener>(ListenerOptions{.retry_pause = 10ms});
  auto started = start_auth(pending(), *listener, "linear", fixtures.hosts());
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Could not bind port 12345 after 5 attempts");
  EXPECT_TRUE(opener.opened().empty());
  ASSERT_TRUE(test::eventually([&] { return output_so_far().find("Could not bind") != std::string::npos; }));
  std::string log = output_so_far();
  for (int n = 1; n <= 5; ++n)
    EXPECT_NE(log.find("[Auth] Port 12345 busy (attempt " + std::to_string(n) + "), retrying...\n"), std::string::npos);
  EXPECT_EQ(log.find("attempt 6"), std::string::npos);
  EXPECT_NE(log.find("[Auth] Could not bind port 12345 after 5 attempts\n"), std::string::npos);
  EXPECT_EQ(log.find("Listening"), std::string::npos);
  EXPECT_EQ(holder.request_count(), 0u);
}

TEST_F(ProviderSignInTest, StartFailuresOpenNothingAndListenNowhere) {
  auto hosts = fixtures.hosts();
  set_pending_oauth(pending(), "v", "linear", "s");
  for (const char* provider : {"Google", "JIRA", ""}) {
    auto r = start_auth(pending(), *listener, provider, hosts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Unknown provider");
  }
  {
    ScopedEnv empty_id("VITE_LINEAR_CLIENT_ID", "");
    auto r = start_auth(pending(), *listener, "linear", hosts);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Missing client ID for linear: set VITE_LINEAR_CLIENT_ID in .env.local");
  }
  EXPECT_EQ(copy_pending_oauth(pending()).csrf_state, "s");
  EXPECT_TRUE(opener.opened().empty());
  EXPECT_FALSE(listener->is_open());

  // An opener that exits with a failure is not waited for, and is no error; one that cannot be started is.
  opener.set_mode(FakeOpener::Mode::Fail);
  EXPECT_TRUE(start_auth(pending(), *listener, "linear", hosts));
  EXPECT_TRUE(listener->is_open());
  opener.set_mode(FakeOpener::Mode::Broken);
  auto linear = start_auth(pending(), *listener, "linear", hosts);
  ASSERT_FALSE(linear);
  EXPECT_NE(linear.error().find("No such file or directory"), std::string::npos) << linear.error();
  EXPECT_FALSE(listener->is_open());

  opener.remove_from_path();
  linear = start_auth(pending(), *listener, "linear", hosts);
  ASSERT_FALSE(linear);
  EXPECT_EQ(linear.error(), "xdg-open was not found on PATH: No such file or directory");
  EXPECT_EQ(copy_pending_oauth(pending()).provider, "linear");
  auto google = start_auth(pending(), *listener, "google", hosts);
  ASSERT_FALSE(google);
  EXPECT_EQ(google.error(), "Failed to open browser: xdg-open was not found on PATH: No such file or directory");
  EXPECT_FALSE(listener->is_open());
  EXPECT_TRUE(test::wait_port_free(12345));
}
