// The Google sign-in through the hosted backend's PKCE grant, with a real WebKit engine as the user's
// browser, and the pasted-token sign-in, against a loopback backend fixture that speaks the grant;
// foreign deliveries while a flow waits, a browser opener that stays in the foreground, and a port
// held by someone else.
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
#include "commands/app_state.hpp"
#include "commands/dispatch.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "oauth/pkce.hpp"
#include "runtime/worker_pool.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"
#include "support/temp_home.hpp"
#include "support/test_display.hpp"
#include "sync/sync_thread.hpp"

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

const std::vector<std::string> kSecrets = {"bk-access-5ecret", "bk-refresh-5ecret", "attacker-5ecret", "pasted-5ecret",
                                           "r-5ecret"};

PendingOAuth& pending() {
  static PendingOAuth record;
  return record;
}

const char* kUser =
    R"({"id":"bk-user","email":"gee@example.com","user_metadata":{"full_name":"Gee Oogle","avatar_url":"https://a/g"}})";

http::Outcome get_listener(const std::string& target, const http::Headers& headers = {}) {
  auto client = http::Client::create(10s);
  return client->get("http://127.0.0.1:12345" + target, headers);
}

class BackendSignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    out_ = std::make_unique<test::OutputRecorder>(1);
  }

  void TearDown() override {
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345, 10s)) << "a callback listener still holds the port";
    std::string out = out_->stop();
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

  Result<std::string> start_google() { return start_auth(pending(), *listener, "google", fixtures.hosts()); }
  std::string output_so_far() { return out_->text(); }

  test::TempHome home;
  test::SignInFixtures fixtures;
  test::PkceBackend backend{fixtures.backend, kUser};
  FakeOpener opener;
  std::unique_ptr<CallbackListener> listener = std::make_unique<CallbackListener>();
  std::unique_ptr<test::OutputRecorder> out_;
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

TEST_F(BackendBrowserTest, GoogleSignInThroughThePkceGrant) {
  auto started = start_google();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, "Browser opened for google login via Supabase");
  std::string verifier = copy_pending_oauth(pending()).code_verifier.value_or("");
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_EQ(copy_pending_oauth(pending()).provider, "google");
  EXPECT_EQ(copy_pending_oauth(pending()).csrf_state, std::nullopt);

  auto page = opener.webkit_page();
  ASSERT_TRUE(page) << "the browser did not settle";
  EXPECT_NE(page->find("Login Successful!"), std::string::npos) << *page << "\n" << opener.browser_log();
  // The browser ends on the callback address with the one-time code: no token in any address.
  EXPECT_TRUE(page->starts_with("http://localhost:12345/callback?code=bk-code-")) << *page;
  std::string address = page->substr(0, page->find('\n'));
  for (const char* token : {"access_token", "refresh_token", "5ecret"})
    EXPECT_EQ(address.find(token), std::string::npos) << address;
  EXPECT_TRUE(test::wait_port_free(12345));
  ASSERT_TRUE(stored());
  EXPECT_EQ(*stored(), (AuthSession{AuthUser{"bk-user", "gee@example.com", "Gee Oogle", "https://a/g", "google"},
                                    "bk-access-5ecret", "bk-refresh-5ecret", "google"}));

  auto requests = fixtures.backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target,
            "/auth/v1/authorize?provider=google&redirect_to=http%3A%2F%2Flocalhost%3A12345%2Fcallback"
            "&code_challenge=" +
                pkce_challenge(verifier) + "&code_challenge_method=s256");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/auth/v1/token?grant_type=pkce");
  EXPECT_EQ(requests[1].body, R"({"auth_code":"bk-code-1","code_verifier":")" + verifier + R"("})");
  EXPECT_EQ(requests[1].header("apikey"), "fixture-publishable-key");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[2].path, "/auth/v1/user");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer bk-access-5ecret");
  EXPECT_EQ(requests[2].header("apikey"), "fixture-publishable-key");
  ASSERT_TRUE(test::eventually([&] {
    return output_so_far().find("[Auth] Callback listener closed: the sign-in is complete\n") != std::string::npos;
  }));
  std::string log = output_so_far();
  EXPECT_NE(log.find("[Auth] Listening for Supabase callback on 12345...\n"), std::string::npos);
  EXPECT_EQ(log.find(verifier), std::string::npos);
}

// While a Google sign-in waits for the user at the backend, another browser's page, a top-level
// navigation or a local process delivers another account's tokens or a code minted for another flow;
// without the flow's cookie nothing reaches the exchange, and with it (a navigation in the user's
// own browser) only the code of this flow's challenge signs anyone in.
TEST_F(BackendBrowserTest, ForeignDeliveriesWhileAFlowWaitsChangeNothing) {
  opener.set_mode(FakeOpener::Mode::Record);
  ASSERT_TRUE(start_google());
  ASSERT_TRUE(test::eventually([&] { return opener.opened().size() == 1; }));
  std::string start_page = opener.opened().front();
  EXPECT_TRUE(start_page.starts_with("http://localhost:12345/start/")) << start_page;
  // The attacker's own sign-in at the same backend gives a code bound to the attacker's challenge.
  auto attacker = make_pkce_pair();
  std::string foreign_code = backend.mint_code(attacker->challenge);
  std::string fragment = "#access_token=attacker-5ecret&refresh_token=attacker-5ecret&token_type=bearer";

  test::FixtureServer site;
  site.reply("GET", "/",
             FixtureReply::text("<p>cat pictures</p><iframe width=1 height=1 src=\"http://localhost:12345/callback" +
                                    fragment +
                                    "\"></iframe><iframe width=1 height=1 "
                                    "src=\"http://localhost:12345/callback?code=" +
                                    foreign_code + "\"></iframe>",
                                "text/html"));
  for (const std::string& url : {site.url("/"), "http://localhost:12345/callback" + fragment,
                                 "http://localhost:12345/callback?code=" + foreign_code}) {
    auto page = opener.visit_with_webkit(url);
    ASSERT_TRUE(page) << url << "\n" << opener.browser_log();
    EXPECT_EQ(page->find("Login Successful"), std::string::npos) << *page;
  }
  EXPECT_EQ(stored(), std::nullopt);

  for (const char* target : {"/callback?code=bk-code-999", "/callback", "/token?access_token=attacker-5ecret"}) {
    auto answer = get_listener(target);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, "Error: This browser did not start the sign-in. Start it again from Ombrelith.");
  }
  EXPECT_EQ(fixtures.backend.request_count(), 0u);

  // The user's browser opens the start page: on to the backend, with the flow's cookie.
  test::TestBrowser browser;
  auto start = browser.get(start_page);
  ASSERT_EQ(start.status, 302);
  EXPECT_TRUE(start.location.starts_with(fixtures.backend.url("/auth/v1/authorize?provider=google&")))
      << start.location;
  struct Delivery {
    std::string target;
    int status;
    std::string body;
  } local[] = {
      {"/callback?code=" + foreign_code, 200,
       "Error: Token exchange failed: bad_code_verifier (400 Bad Request): code challenge does not match previously "
       "saved code verifier"},
      {"/callback?code=bk-code-999", 200,
       "Error: Token exchange failed: flow_state_not_found (404 Not Found): invalid flow state, no valid flow state "
       "found"},
      {"/token?access_token=attacker-5ecret&refresh_token=attacker-5ecret", 500, ""},
      {"/callback?access_token=attacker-5ecret", 500, ""},
      {"/callback", 500, ""},
  };
  for (const auto& d : local) {
    SCOPED_TRACE(d.target);
    auto answer = get_listener(d.target, browser.cookie_headers());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, d.status);
    EXPECT_EQ(answer->body, d.body);
  }
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_NE(output_so_far().find("[Auth] Supabase code exchange failed: bad_code_verifier (400 Bad Request): "),
            std::string::npos);
  for (const auto& r : fixtures.backend.requests()) EXPECT_NE(r.path, "/auth/v1/user") << "a foreign token was used";

  // The user's own redirect still completes the sign-in.
  auto page = browser.open(start.location);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Login Successful!"), std::string::npos) << page.body;
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->access_token, "bk-access-5ecret");
  EXPECT_EQ(stored()->user.email, "gee@example.com");
}

TEST_F(BackendSignInTest, ForegroundOpenerDoesNotHoldTheStart) {
  opener.set_mode(FakeOpener::Mode::Foreground);
  auto before = std::chrono::steady_clock::now();
  auto started = start_google();
  auto took = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(started) << started.error();
  std::cout << "start_auth returned after "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0 << " ms\n";
  // The opener follows the redirect to the listener that was bound before it started, and the sign-in
  // completes while the opener still runs.
  auto body = opener.followed_body(20s);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("Login Successful!"), std::string::npos) << *body;
  EXPECT_TRUE(opener.running()) << "the start waited for the opener";
  ASSERT_TRUE(test::eventually([&] { return stored().has_value(); }));
  opener.release();
  ASSERT_TRUE(test::eventually([&] { return !opener.running(); }, 10s));
  EXPECT_EQ(output_so_far().find("status 5"), std::string::npos);
}

TEST_F(BackendSignInTest, PortHeldElsewhereOrBrowserThatCannotStart) {
  {
    test::FixtureServer holder(12345);
    listener = std::make_unique<CallbackListener>(ListenerOptions{.retry_pause = 10ms});
    auto started = start_google();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Could not bind port 12345 for Supabase after 5 attempts");
    EXPECT_TRUE(opener.opened().empty()) << "the browser opened although nothing of ours listens";
    EXPECT_EQ(holder.request_count(), 0u);
    ASSERT_TRUE(test::eventually([&] { return output_so_far().find("Could not bind") != std::string::npos; }));
    std::string log = output_so_far();
    for (int n = 1; n <= 5; ++n)
      EXPECT_NE(log.find("[Auth] Supabase port 12345 busy (attempt " + std::to_string(n) + "), retrying...\n"),
                std::string::npos);
    EXPECT_EQ(log.find("attempt 6"), std::string::npos);
    EXPECT_NE(log.find("[Auth] Could not bind port 12345 for Supabase after 5 attempts\n"), std::string::npos);
  }

  opener.set_mode(FakeOpener::Mode::Broken);
  auto started = start_google();
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Failed to open browser: ")) << started.error();
  EXPECT_TRUE(copy_pending_oauth(pending()).code_verifier);
  EXPECT_FALSE(listener->is_open());
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_TRUE(test::eventually([&] {
    return output_so_far().find("[Auth] Callback listener closed: the browser could not be opened\n") !=
           std::string::npos;
  }));
}

TEST_F(BackendSignInTest, ExchangeOutcomesAndSessionProvider) {
  auto hosts = fixtures.hosts();
  auto verifier = make_pkce_pair();
  auto flow = [&](const std::string& provider) {
    auto record = std::make_unique<PendingOAuth>();
    set_pending_oauth(*record, verifier->verifier, provider, std::nullopt);
    return record;
  };
  auto none = flow("");
  auto linked = flow("jira");
  auto callback = [&](PendingOAuth& p, QueryMap query) {
    return handle_backend_callback(p, hosts, CallbackRequest{"/callback", std::move(query)});
  };

  auto a = callback(*none, {{"code", backend.mint_code(verifier->challenge)}});
  EXPECT_TRUE(a.end);
  EXPECT_EQ(stored()->provider, "google");
  auto b = callback(*linked, {{"code", backend.mint_code(verifier->challenge)}});
  EXPECT_TRUE(b.end);
  EXPECT_EQ(stored()->provider, "jira");
  EXPECT_EQ(stored()->user.provider, "google");
  ASSERT_TRUE(logout());

  std::string used = backend.mint_code(verifier->challenge);
  ASSERT_TRUE(callback(*none, {{"code", used}}).end);
  ASSERT_TRUE(logout());
  std::string old = backend.mint_code(verifier->challenge);
  backend.age_codes(std::chrono::minutes(6));
  struct Case {
    std::string code;
    std::string body;
  } refused[] = {
      {used,
       "Error: Token exchange failed: flow_state_not_found (404 Not Found): invalid flow state, no valid flow "
       "state found"},
      {old, "Error: Token exchange failed: flow_state_expired (400 Bad Request): flow state has expired"},
  };
  for (const auto& c : refused) {
    auto answer = callback(*none, {{"code", c.code}});
    EXPECT_FALSE(answer.end);
    EXPECT_EQ(answer.body, c.body);
  }
  // An older error answer form, and answers that are no error answer.
  fixtures.backend.reply(
      "POST", "/auth/v1/token",
      {FixtureReply::json(R"({"error":"invalid_grant","error_description":"Bad code"})", 400),
       FixtureReply::text("<html>down</html>", "text/html", 502), FixtureReply::json(R"({"token_type":"bearer"})"),
       FixtureReply::json(R"({"access_token":"bk-access-5ecret","refresh_token":"r-5ecret"})")});
  fixtures.backend.reply("GET", "/auth/v1/user", FixtureReply::json(R"({"msg":"bad jwt"})", 401));
  for (const char* body :
       {"Error: Token exchange failed: invalid_grant (400 Bad Request): Bad code",
        "Error: Token exchange failed: unexpected answer 502 Bad Gateway",
        "Error: Token exchange failed: the answer has no access_token", "Error: Failed to fetch user from Supabase"}) {
    auto answer = callback(*none, {{"code", "c"}});
    EXPECT_FALSE(answer.end);
    EXPECT_EQ(answer.body, body);
  }
  hosts.backend_url = "http://127.0.0.1:1";
  auto unreachable = callback(*none, {{"code", "c"}});
  EXPECT_TRUE(unreachable.body.starts_with(
      "Error: Token exchange failed: error sending request for url (http://127.0.0.1:1/auth/v1/token?grant_type=pkce)"))
      << unreachable.body;

  // The backend's error redirect shows its text; anyone could send it, so the flow goes on waiting.
  auto denied = callback(*none, {{"error", "access_denied"}, {"error_description", "User said no"}});
  EXPECT_EQ(denied.body, "Auth Error: access_denied - User said no");
  EXPECT_FALSE(denied.end);
  for (const char* path : {"/token", "/callback/", "/"}) {
    auto other = handle_backend_callback(*none, hosts, CallbackRequest{path, {{"code", "c"}}});
    EXPECT_EQ(other.kind, CallbackAnswer::Kind::Unanswered) << path;
  }
  PendingOAuth never_started;
  EXPECT_EQ(callback(never_started, {{"code", "c"}}).body, "Error: Invalid OAuth state");
  EXPECT_EQ(stored(), std::nullopt);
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
  commands::AppState state;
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
  EXPECT_FALSE(copy_pending_oauth(state.pending_oauth).provider);
  EXPECT_FALSE(state.callback_listener.is_open());
}
