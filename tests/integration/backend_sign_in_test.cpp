// The Google sign-in through the hosted backend, with the token-capture page run by a real WebKit
// engine as the user's browser, and the pasted-token sign-in, against a loopback backend fixture.
// RESOURCE_LOCK: port-12345
// NEEDS: display
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>

#include "agent/agent.hpp"
#include "auth/backend_callback.hpp"
#include "auth/login_with_code.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/session.hpp"
#include "auth/start_auth.hpp"
#include "auth/token_capture_page.hpp"
#include "commands/dispatch.hpp"
#include "core/http_client.hpp"
#include "runtime/worker_pool.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"
#include "support/temp_home.hpp"
#include "support/test_display.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace ombrelith::auth;
using namespace std::chrono_literals;
using test::FakeOpener;
using test::FixtureReply;
using test::ScopedEnv;

namespace {

// The sync threads of the agents made here: each waits its 600 seconds, so none runs in these runs.
sync::CloudSyncService sync_threads;

const std::vector<std::string> kSecrets = {"bk-access-5ecret", "bk-refresh-5ecret", "attacker-5ecret", "pasted-5ecret"};

PendingOAuth& pending() {
  static PendingOAuth record;
  return record;
}

const char* kUser =
    R"({"id":"bk-user","email":"gee@example.com","user_metadata":{"full_name":"Gee Oogle","avatar_url":"https://a/g"}})";

http::Outcome get_listener(const std::string& target) {
  auto client = http::Client::create(10s);
  return client->get("http://127.0.0.1:12345" + target);
}

class BackendSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    testing::internal::CaptureStdout();
    fixtures.backend.reply("GET", "/auth/v1/user", FixtureReply::json(kUser));
  }

  void TearDown() override {
    EXPECT_TRUE(test::wait_port_free(12345, 10s)) << "a callback listener still holds the port";
    std::string out = testing::internal::GetCapturedStdout();
    std::cout << out;
    // The log lines only: a failing check's own message may quote a fixture token.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("[Auth]")) continue;
      for (const auto& secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }

  std::optional<AuthSession> stored() {
    auto s = get_auth_session();
    return s && *s ? std::optional<AuthSession>(**s) : std::nullopt;
  }

  // The backend's authorize endpoint sends the browser to the local callback with `fragment`.
  void backend_redirects_with(const std::string& fragment) {
    FixtureReply reply = FixtureReply::status_only(302);
    reply.headers.emplace_back("Location", "http://localhost:12345/callback#" + fragment);
    fixtures.backend.reply("GET", "/auth/v1/authorize", reply);
  }

  test::TempHome home;
  test::SignInFixtures fixtures;
  FakeOpener opener;
};

// The WebKit browser needs the test display.
class BackendBrowserTest : public BackendSignInTest {
 protected:
  void SetUp() override {
    auto name = test::TestDisplay::name();
    if (!name) GTEST_SKIP() << "OMBRELITH_TEST_DISPLAY is not set";
    display_ = std::make_unique<ScopedEnv>("DISPLAY", *name);
    BackendSignInTest::SetUp();
    opener.set_mode(FakeOpener::Mode::WebKit);
  }
  void TearDown() override {
    if (display_) BackendSignInTest::TearDown();
  }
  std::unique_ptr<ScopedEnv> display_;
  ScopedEnv no_dmabuf_{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"};
};

}  // namespace

TEST_F(BackendBrowserTest, CapturePageDeliversTheFragmentAndEndsTheFlow) {
  struct Case {
    std::string fragment;
    std::string page_text;  // what the browser shows at the end
    std::optional<std::string> refresh;
    bool signed_in;
  } cases[] = {
      {"access_token=bk-access-5ecret&expires_in=3600&refresh_token=bk-refresh-5ecret&token_type=bearer",
       "Login Successful!", "bk-refresh-5ecret", true},
      {"access_token=bk-access-5ecret&token_type=bearer", "Login Successful!", std::nullopt, true},
      {"error=access_denied", "Auth Error: access_denied - ", std::nullopt, false},
      {"error=server_error&error_description=Database+error", "Auth Error: server_error - Database error", std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    ASSERT_TRUE(logout());
    opener.clear_pages();
    backend_redirects_with(c.fragment);
    auto started = start_auth(pending(), "google", fixtures.hosts());
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(*started, "Browser opened for google login via Supabase");
    auto page = opener.webkit_page();
    ASSERT_TRUE(page) << "the browser did not settle";
    EXPECT_NE(page->find(c.page_text), std::string::npos) << *page << "\n" << opener.browser_log();
    EXPECT_TRUE(test::wait_port_free(12345));
    if (!c.signed_in) {
      EXPECT_EQ(stored(), std::nullopt);
      continue;
    }
    EXPECT_TRUE(page->starts_with("http://localhost:12345/token?")) << *page << "\n" << opener.browser_log();
    ASSERT_TRUE(stored());
    EXPECT_EQ(*stored(), (AuthSession{AuthUser{"bk-user", "gee@example.com", "Gee Oogle", "https://a/g", "google"},
                                      "bk-access-5ecret", c.refresh, "google"}));
    auto lookup = fixtures.backend.requests().back();
    EXPECT_EQ(lookup.path, "/auth/v1/user");
    EXPECT_EQ(lookup.header("apikey"), "fixture-publishable-key");
    EXPECT_EQ(lookup.header("Authorization"), "Bearer bk-access-5ecret");
  }
  auto authorize = fixtures.backend.requests().front();
  EXPECT_EQ(authorize.target,
            "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A12345%2Fcallback");
}

TEST_F(BackendBrowserTest, EmptyFragmentAndRefusedLookupKeepTheListenerWaiting) {
  fixtures.backend.reply("GET", "/auth/v1/user",
                         {FixtureReply::json(R"({"msg":"bad jwt"})", 401), FixtureReply::json(kUser)});
  backend_redirects_with("");
  ASSERT_TRUE(start_auth(pending(), "google", fixtures.hosts()));
  auto page = opener.webkit_page();
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Login failed - no token received"), std::string::npos) << *page;
  EXPECT_TRUE(test::port_accepts(12345));

  page = opener.visit_with_webkit("http://localhost:12345/callback#access_token=expired-token");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Error: Failed to fetch user from Supabase"), std::string::npos) << *page;
  EXPECT_EQ(stored(), std::nullopt);

  page = opener.visit_with_webkit("http://localhost:12345/callback#access_token=bk-access-5ecret");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Login Successful!"), std::string::npos) << *page;
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->access_token, "bk-access-5ecret");
}

TEST_F(BackendSignInTest, TokenDeliveryIsBoundToThePendingFlowsCapturePage) {
  ASSERT_TRUE(logout());
  opener.set_mode(FakeOpener::Mode::Record);
  ASSERT_TRUE(start_auth(pending(), "google", fixtures.hosts()));
  ASSERT_TRUE(test::wait_port_accepts(12345));
  std::string nonce = *take_pending_oauth(pending()).backend_nonce;
  EXPECT_EQ(take_pending_oauth(pending()).code_verifier, "supabase");
  EXPECT_EQ(take_pending_oauth(pending()).csrf_state, std::nullopt);

  auto capture = get_listener("/callback?code=provider-style");
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->content_type, "text/html");
  EXPECT_NE(capture->body.find("<title>Ombrelith Login</title>"), std::string::npos);
  EXPECT_NE(capture->body.find(nonce), std::string::npos);

  // What another page could send the browser to: no nonce, a wrong one, another path.
  for (std::string target : std::vector<std::string>{
           "/token?access_token=attacker-5ecret", "/token?access_token=attacker-5ecret&ombrelith_flow=x",
           "/token?error=access_denied", "/token?" + std::string(kFlowNonceKey) + "=" + nonce,
           "/token/?access_token=attacker-5ecret&ombrelith_flow=" + nonce, "/favicon.ico", "/token"}) {
    auto answer = get_listener(target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500) << target;
    EXPECT_EQ(answer->body, "") << target;
  }
  EXPECT_EQ(fixtures.backend.request_count(), 0u);
  EXPECT_EQ(stored(), std::nullopt);

  // A later start replaces the nonce; the listener already bound serves the new flow only.
  ASSERT_TRUE(start_auth(pending(), "google", fixtures.hosts()));
  std::string fresh = *take_pending_oauth(pending()).backend_nonce;
  EXPECT_NE(fresh, nonce);
  auto stale = get_listener("/token?access_token=bk-access-5ecret&ombrelith_flow=" + nonce);
  EXPECT_EQ(stale->status, 500);
  auto good = get_listener("/token?access_token=bk-access-5ecret&ombrelith_flow=" + fresh);
  ASSERT_TRUE(good);
  EXPECT_NE(good->body.find("Login Successful!"), std::string::npos);
  EXPECT_TRUE(test::wait_port_free(12345));
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->provider, "google");
  // The second start's listener binds once the port is free; end its flow too.
  if (test::wait_port_accepts(12345, 7s)) {
    auto ended = get_listener("/token?error=done&ombrelith_flow=" + fresh);
    EXPECT_EQ(ended->body, "Auth Error: done - ");
  }
}

TEST_F(BackendSignInTest, SessionProviderComesFromThePendingFlow) {
  PendingOAuth none;
  PendingOAuth linked;
  set_pending_oauth(linked, kBackendFlowMarker, "jira", std::nullopt, "n1");
  set_pending_oauth(none, kBackendFlowMarker, "", std::nullopt, "n0");
  auto hosts = fixtures.hosts();
  auto a =
      handle_backend_callback(none, hosts, {"/token", {{"access_token", "bk-access-5ecret"}, {kFlowNonceKey, "n0"}}});
  EXPECT_TRUE(a.end);
  EXPECT_EQ(stored()->provider, "google");
  auto b =
      handle_backend_callback(linked, hosts, {"/token", {{"access_token", "bk-access-5ecret"}, {kFlowNonceKey, "n1"}}});
  EXPECT_TRUE(b.end);
  EXPECT_EQ(stored()->provider, "jira");
  EXPECT_EQ(stored()->user.provider, "google");

  fixtures.backend.reply("GET", "/auth/v1/user", FixtureReply::text("<html>", "text/html"));
  auto c = handle_backend_callback(none, hosts, {"/token", {{"access_token", "t"}, {kFlowNonceKey, "n0"}}});
  EXPECT_FALSE(c.end);
  EXPECT_TRUE(c.body.starts_with("Error: error decoding response body: ")) << c.body;
  hosts.backend_url = "http://127.0.0.1:1";
  auto d = handle_backend_callback(none, hosts, {"/token", {{"access_token", "t"}, {kFlowNonceKey, "n0"}}});
  EXPECT_FALSE(d.end);
  EXPECT_TRUE(d.body.starts_with("Error: error sending request for url (http://127.0.0.1:1/auth/v1/user)")) << d.body;
}

TEST_F(BackendSignInTest, PastedTokenSignIn) {
  fixtures.backend.handle("GET", "/auth/v1/user", [](const test::RecordedRequest& r) {
    if (r.header("Authorization").value_or("").starts_with("Bearer e") || r.header("Authorization") == "Bearer" ||
        r.header("Authorization") == "Bearer ")
      return FixtureReply::json(R"({"msg":"invalid"})", 401);
    if (r.header("Authorization") == "Bearer garbage") return FixtureReply::text("oops", "text/plain");
    return FixtureReply::json(kUser);
  });
  auto hosts = fixtures.hosts();
  struct Case {
    std::string code;
    std::string error;  // empty: signed in
    std::string bearer;
    std::optional<std::string> refresh;
    std::string log;
  } cases[] = {
      {"pasted-5ecret", "", "pasted-5ecret", std::nullopt, ""},
      {"https://app.example/#access_token=pasted-5ecret&refresh_token=r-5ecret&expires_in=3600", "", "pasted-5ecret",
       "r-5ecret", "(refresh_token: true)"},
      {"access_token=pasted-5ecret", "", "pasted-5ecret", std::nullopt, "(refresh_token: false)"},
      {"access_token=a+b==&access_token=pasted-5ecret+x=", "", "pasted-5ecret+x=", std::nullopt, ""},
      {"https://x/?access_token=q#other=1", "No access_token found in URL", "", std::nullopt, ""},
      {"access_token=&refresh_token=r", "Invalid token or expired code", "", std::nullopt, ""},
      {"expired", "Invalid token or expired code", "expired", std::nullopt, ""},
      {"garbage", "error decoding response body: ", "garbage", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(logout());
    std::size_t before = fixtures.backend.request_count();
    auto r = login_with_code(c.code, hosts);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      EXPECT_EQ(stored(), std::nullopt);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(fixtures.backend.request_count(), before + 1);
    EXPECT_EQ(fixtures.backend.requests().back().header("Authorization"), "Bearer " + c.bearer);
    EXPECT_EQ(fixtures.backend.requests().back().header("apikey"), "fixture-publishable-key");
    EXPECT_EQ(r->refresh_token, c.refresh);
    EXPECT_EQ(r->provider, "google");
    EXPECT_EQ(stored(), *r);
  }
  hosts.backend_url = "http://127.0.0.1:1";
  auto unreachable = login_with_code("pasted-5ecret", hosts);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("error sending request for url (http://127.0.0.1:1/auth/v1/user)"));
}

TEST_F(BackendSignInTest, CommandsAreInTheTable) {
  agent::AppState state;
  runtime::WorkerPool pool{1};
  commands::App app{state, [](commands::Task task) { task(); },
                    [&](commands::Task task) { pool.post(std::move(task)); }, [](std::string_view, std::string) {}};
  auto call = [&](std::string_view name, const char* args) {
    std::promise<commands::Reply> done;
    auto future = done.get_future();
    EXPECT_TRUE(commands::dispatch_command(commands::command_table(), name, json::Json::parse(args), app,
                                           [&](commands::Reply r) { done.set_value(std::move(r)); }));
    return future.get();
  };
  auto unknown = call("start_auth", R"({"provider":"JIRA"})");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown provider");
  EXPECT_FALSE(call("start_auth", R"({})"));
  auto missing = call("login_with_code", R"({"code":"https://x/?access_token=q#a=b"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No access_token found in URL");
  EXPECT_FALSE(take_pending_oauth(state.pending_oauth).provider);
}
