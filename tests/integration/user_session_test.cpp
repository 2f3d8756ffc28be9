// The hosted-backend session: its stored form, the derive, merge and skip paths of its load, the
// token refresh against a recording backend fixture, the backend settings, and the single report
// upload. No token reaches a log line.
#include <gtest/gtest.h>

#include <iostream>

#include "auth/sign_in_hosts.hpp"
#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "store/connection.hpp"
#include "support/output_recorder.hpp"
#include "support/sync_support.hpp"
#include "sync/backend_settings.hpp"
#include "sync/report_upload.hpp"
#include "sync/token_refresh.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using sync::UserSession;
using test::FixtureReply;

namespace {

const std::vector<std::string> kSecrets = {"acc-5ecret",     "ref-5ecret",     "new-acc-5ecret",
                                           "new-ref-5ecret", "old-acc-5ecret", "old-ref-5ecret"};

UserSession session_with(std::string access, std::optional<std::string> refresh,
                         std::optional<std::string> team = std::nullopt) {
  return UserSession{"user-1", std::move(team), std::move(access), std::move(refresh), "dev@example.com"};
}

std::optional<UserSession> load(const test::BackendFixture& f) {
  auto db = store::Connection::open(f.db());
  return sync::load_user_session(*db);
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(UserSessionRecord, ReadsEveryFormAndWritesAllFiveKeys) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"email":"e","access_token":"a","user_id":"u","extra":1})", true},
      {R"({"user_id":"u","team_id":null,"access_token":"a","refresh_token":null,"email":"e"})", true},
      {R"(["u",null,"a",null,"e"])", true},
      {R"(["u","t","a","r","e"])", true},
      {R"(["u","t","a","r"])", false},
      {R"({"user_id":"u","access_token":"a","email":"e","email":"f"})", false},
      {R"({"user_id":"u","access_token":"a"})", false},
      {R"({"user_id":5,"access_token":"a","email":"e"})", false},
      {"not json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::parse_user_session(c.text).has_value(), c.readable) << c.text;
  EXPECT_EQ(sync::user_session_text(session_with("a", std::nullopt)),
            R"({"user_id":"user-1","team_id":null,"access_token":"a","refresh_token":null,"email":"dev@example.com"})");
}

TEST(UserSessionLoad, DerivesFromAGoogleSignInWithoutWritingARow) {
  test::BackendFixture f;
  for (auto refresh : {std::optional<std::string>("ref-5ecret"), std::optional<std::string>()}) {
    f.sign_in("google", "acc-5ecret", refresh);
    auto user = sync::get_current_user();
    ASSERT_TRUE(user && *user);
    EXPECT_EQ(**user, (UserSession{"user-1", std::nullopt, "acc-5ecret", refresh, "dev@example.com"}));
    EXPECT_FALSE(f.config("user_session"));
  }
  // Without a refresh token, a refresh fails before sending anything.
  auto db = store::Connection::open(f.db());
  auto refreshed = sync::refresh_backend_token(f.settings(), *db, *sync::load_user_session(*db));
  EXPECT_EQ(refreshed.error(), "No refresh token available in session");
  EXPECT_EQ(f.backend.request_count(), 0u);
}

TEST(UserSessionLoad, SkipsOtherProvidersAndDamagedRows) {
  test::BackendFixture f;
  test::OutputRecorder out(1);
  f.sign_in("jira", "acc-5ecret", std::nullopt);
  EXPECT_FALSE(load(f));
  f.set_config("user_session", sync::user_session_text(session_with("old-acc-5ecret", "old-ref-5ecret", "t-1")));
  EXPECT_EQ(load(f), session_with("old-acc-5ecret", "old-ref-5ecret", "t-1"));
  f.sign_in("linear", "acc-5ecret", std::nullopt);
  EXPECT_EQ(load(f), session_with("old-acc-5ecret", "old-ref-5ecret", "t-1"));

  // A damaged row is ignored, and nothing overwrites it on load.
  f.set_config("user_session", R"({"user_id":"u","user_id":"v","access_token":"a","email":"e"})");
  f.sign_in("google", "acc-5ecret", "ref-5ecret");
  EXPECT_EQ(load(f)->access_token, "acc-5ecret");
  EXPECT_EQ(f.config("user_session"), R"({"user_id":"u","user_id":"v","access_token":"a","email":"e"})");

  std::string log = out.stop();
  std::cout << log;  // the log, and any failure reported while it was recorded
  EXPECT_NE(log.find("[Sync] auth_session is jira (not Supabase), no user_session available\n"), std::string::npos);
  EXPECT_NE(log.find("[Sync] Skipping auth_session merge (provider: jira)\n"), std::string::npos);
  EXPECT_NE(log.find("[Sync] Skipping auth_session merge (provider: linear)\n"), std::string::npos);
  EXPECT_EQ(test::lines_with_secrets(log, kSecrets), std::vector<std::string>{});
}

// The fresher-tokens rule: a sign-in after the session was written wins once; tokens a refresh
// stored after that sign-in stay; equal tokens never count.
TEST(UserSessionLoad, MergesANewerSignInAndKeepsRenewedTokens) {
  test::BackendFixture f;
  test::OutputRecorder out(1);
  f.sign_in("google", "old-acc-5ecret", "old-ref-5ecret");
  ASSERT_TRUE(sync::save_user_session(session_with("old-acc-5ecret", "old-ref-5ecret", "team-7")));

  f.sign_in("google", "acc-5ecret", "ref-5ecret");  // a later sign-in
  EXPECT_EQ(load(f), session_with("acc-5ecret", "ref-5ecret", "team-7"));
  EXPECT_EQ(load(f), session_with("acc-5ecret", "ref-5ecret", "team-7"));
  EXPECT_EQ(sync::parse_user_session(*f.config("user_session")), session_with("acc-5ecret", "ref-5ecret", "team-7"));

  // A refresh renews the tokens; auth_session still holds the sign-in's.
  f.backend.reply("POST", "/auth/v1/token",
                  FixtureReply::json(R"({"access_token":"new-acc-5ecret","refresh_token":"new-ref-5ecret"})"));
  auto db = store::Connection::open(f.db());
  auto renewed = sync::refresh_backend_token(f.settings(), *db, *load(f));
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_EQ(load(f), session_with("new-acc-5ecret", "new-ref-5ecret", "team-7"));
  auto current = sync::get_current_user();
  EXPECT_EQ(**current, session_with("new-acc-5ecret", "new-ref-5ecret", "team-7"));

  // A sign-in without a refresh token merges its access token and keeps the stored refresh token.
  f.sign_in("google", "acc2-5ecret", std::nullopt);
  EXPECT_EQ(load(f), session_with("acc2-5ecret", "new-ref-5ecret", "team-7"));
  std::string log = out.stop();
  std::cout << log;  // the log, and any failure reported while it was recorded
  EXPECT_EQ(count(log, "[Sync] Merging fresher Supabase tokens into user_session\n"), 2);
  EXPECT_EQ(test::lines_with_secrets(log, kSecrets), std::vector<std::string>{});
}

// A row written before the sign-in fingerprint was kept: the JWT issue times decide, once.
TEST(UserSessionLoad, RowWithoutFingerprintComparesIssueTimes) {
  struct Case {
    const char* name;
    std::string stored_access;
    std::string sign_in_access;
    bool merged;
  } cases[] = {
      {"later sign-in", test::jwt_issued_at(1000, "s"), test::jwt_issued_at(2000, "g"), true},
      {"renewed after sign-in", test::jwt_issued_at(3000, "s"), test::jwt_issued_at(2000, "g"), false},
      {"opaque tokens", "opaque-stored", "opaque-sign-in", false},
  };
  for (const auto& c : cases) {
    test::BackendFixture f;
    f.set_config("user_session", sync::user_session_text(session_with(c.stored_access, "r1", "t")));
    f.sign_in("google", c.sign_in_access, "r2");
    auto loaded = load(f);
    EXPECT_EQ(loaded->access_token, c.merged ? c.sign_in_access : c.stored_access) << c.name;
    // Once the row carries the fingerprint, that sign-in no longer counts as fresher.
    if (c.merged) {
      auto db = store::Connection::open(f.db());
      ASSERT_TRUE(sync::store_user_session(*db, session_with("renewed", "r3", "t")));
      EXPECT_EQ(load(f)->access_token, "renewed") << c.name;
    }
  }
}

TEST(UserSessionCommands, SaveClearAndTheirErrors) {
  test::BackendFixture f;
  ASSERT_TRUE(sync::save_user_session(UserSession{"u", std::nullopt, "a", std::nullopt, "e"}));
  EXPECT_EQ(f.config("user_session"),
            R"({"user_id":"u","team_id":null,"access_token":"a","refresh_token":null,"email":"e"})");
  ASSERT_TRUE(sync::clear_user_session());
  ASSERT_TRUE(sync::clear_user_session());  // nothing to delete still succeeds
  EXPECT_FALSE(f.config("user_session"));
  f.sql("DROP TABLE config");
  EXPECT_EQ(sync::save_user_session(UserSession{"u", std::nullopt, "a", std::nullopt, "e"}).error(),
            "no such table: config");
}

TEST(TokenRefresh, FailureTable) {
  struct Case {
    const char* name;
    FixtureReply reply;
    std::string error;   // empty: succeeds
    UserSession stored;  // the session stored afterwards
  } cases[] = {
      {"renewed without a refresh token", FixtureReply::json(R"({"access_token":"new-acc-5ecret","x":1})"), "",
       session_with("new-acc-5ecret", "old-ref-5ecret", "t")},
      {"400 with a body", FixtureReply::json(R"({"error":"invalid_grant"})", 400),
       R"(Refresh failed (HTTP 400 Bad Request): {"error":"invalid_grant"})",
       session_with("old-acc-5ecret", "old-ref-5ecret", "t")},
      {"unknown status", FixtureReply::text("odd", "text/plain", 599),
       "Refresh failed (HTTP 599 <unknown status code>): odd", session_with("old-acc-5ecret", "old-ref-5ecret", "t")},
      {"not JSON", FixtureReply::text("<html>"),
       "error decoding response body:", session_with("old-acc-5ecret", "old-ref-5ecret", "t")},
      {"no access token", FixtureReply::json(R"({"refresh_token":"new-ref-5ecret"})"),
       "Missing access_token in refresh response", session_with("old-acc-5ecret", "old-ref-5ecret", "t")},
  };
  for (const auto& c : cases) {
    test::BackendFixture f;
    test::OutputRecorder out(1);
    auto old = session_with("old-acc-5ecret", "old-ref-5ecret", "t");
    ASSERT_TRUE(sync::save_user_session(old));
    f.backend.reply("POST", "/auth/v1/token", c.reply);
    auto db = store::Connection::open(f.db());
    auto result = sync::refresh_backend_token(f.settings(), *db, old);
    if (c.error.empty())
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    else
      EXPECT_TRUE(!result && result.error().starts_with(c.error)) << c.name << ": " << (result ? "ok" : result.error());
    EXPECT_EQ(sync::parse_user_session(*f.config("user_session")), c.stored) << c.name;
    auto requests = f.backend.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].target, "/auth/v1/token?grant_type=refresh_token");
    EXPECT_EQ(requests[0].body, R"({"refresh_token":"old-ref-5ecret"})");
    EXPECT_EQ(requests[0].header("apikey"), test::kPublicKey);
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_FALSE(requests[0].header("Prefer"));
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(test::lines_with_secrets(out.stop(), kSecrets), std::vector<std::string>{}) << c.name;
  }
}

TEST(BackendSettings, VariablesMoveSyncButNotSignIn) {
  test::ScopedEnv url("VITE_SUPABASE_URL", "http://127.0.0.1:9/elsewhere");
  test::ScopedEnv key("VITE_SUPABASE_PUBLIC_KEY", "");
  EXPECT_EQ(sync::backend_url(), "http://127.0.0.1:9/elsewhere");
  EXPECT_EQ(sync::backend_public_key(), "");  // set but empty is used
  auth::SignInHosts hosts = auth::SignInHosts::built_in();
  EXPECT_NE(hosts.backend_url, "http://127.0.0.1:9/elsewhere");
  {
    test::ScopedEnv invalid("VITE_SUPABASE_URL", "\xff\xfe");
    EXPECT_EQ(sync::backend_url(), hosts.backend_url);  // invalid UTF-8 counts as unset
  }
  {
    test::ScopedEnv unset("VITE_SUPABASE_URL", std::nullopt);
    test::ScopedEnv unset_key("VITE_SUPABASE_PUBLIC_KEY", std::nullopt);
    EXPECT_EQ(sync::backend_url(), hosts.backend_url);
    EXPECT_EQ(sync::backend_public_key(), hosts.backend_public_key);
  }
  // Set but empty: every request fails with the client's own text.
  test::BackendFixture f;
  test::ScopedEnv empty("VITE_SUPABASE_URL", "");
  f.sign_in("google", "acc-5ecret", "ref-5ecret");
  auto r = sync::upload_activity_report(sync::Backend::from_environment(), "d", "Coding", std::nullopt, 30);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (/rest/v1/activity_reports)")) << r.error();
}

TEST(ReportUpload, BodyHeadersAndStatusTexts) {
  test::BackendFixture f;
  const std::string for_url = " for url (" + f.backend.url("/rest/v1/activity_reports") + ")";
  // Only a 2xx answer is a stored report; a redirect is not followed and fails like any other status.
  struct Case {
    int status;
    std::string error;
  } cases[] = {
      {200, ""},
      {201, ""},
      {204, ""},
      {302, "HTTP status redirection error (302 Found)" + for_url},
      {304, "HTTP status redirection error (304 Not Modified)" + for_url},
      {401, "HTTP status client error (401 Unauthorized)" + for_url},
      {500, "HTTP status server error (500 Internal Server Error)" + for_url},
  };
  EXPECT_EQ(sync::upload_activity_report(f.settings(), "d", "c", std::nullopt, 1).error(), "Not logged in");
  f.sign_in("google", "acc-5ecret", "ref-5ecret");
  for (const auto& c : cases) {
    f.backend.reply("POST", "/rest/v1/activity_reports", FixtureReply::json(R"({"message":"PGRST301"})", c.status));
    auto r = sync::upload_activity_report(f.settings(), "Fixing \"x\"", "Debugging", std::nullopt, -5);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.status;
  }
  auto requests = f.backend.requests();
  ASSERT_EQ(requests.size(), std::size(cases));  // never refreshed, never repeated
  auto body = json::Json::parse(requests[0].body);
  EXPECT_EQ(body.size(), 7u);
  EXPECT_EQ(requests[0].body.find(R"({"captured_at":")"), 0u);
  EXPECT_EQ(body["category"], "Debugging");
  EXPECT_EQ(body["description"], "Fixing \"x\"");
  EXPECT_EQ(body["duration_seconds"], -5);
  EXPECT_TRUE(body["jira_ticket_id"].is_null());
  EXPECT_TRUE(body["team_id"].is_null());
  EXPECT_EQ(body["user_id"], "user-1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer acc-5ecret");
  EXPECT_EQ(requests[0].header("Prefer"), "return=minimal");
  EXPECT_EQ(requests[0].header("apikey"), test::kPublicKey);
}

// The page's commands reach the bodies with their argument keys and reply forms.
TEST(SyncCommands, KeysAndReplies) {
  test::BackendFixture f;
  commands::AppState state;
  commands::App app{state, [](commands::Task t) { t(); }, [](commands::Task t) { t(); },
                    [](std::string_view, std::string) {}};
  auto call = [&](const char* name, const char* args) {
    const auto* entry = commands::command_table().find(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry ? entry->handler(json::Json::parse(args), app) : commands::Reply(fail("missing"));
  };
  EXPECT_EQ(call("get_current_user", "{}"), "null");
  EXPECT_EQ(call("save_user_session", R"({"userId":"u","accessToken":"a","email":"e"})"), "null");
  EXPECT_EQ(call("get_current_user", "{}"),
            R"({"user_id":"u","team_id":null,"access_token":"a","refresh_token":null,"email":"e"})");
  EXPECT_EQ(call("set_active_team", R"({"teamId":"t-1"})"), "null");
  f.backend.reply("GET", "/rest/v1/team_members", FixtureReply::json(R"([{"team_id":"t-1","role":"member"}])"));
  EXPECT_EQ(call("get_user_teams", "{}"), R"({"active_team_id":"t-1","teams":[{"team_id":"t-1","role":"member"}]})");
  EXPECT_EQ(call("force_sync_now", "{}"), json::Json("Sync Report:\n\nNo new activity to report.").dump());
  f.backend.reply("POST", "/rest/v1/activity_reports", FixtureReply::status_only(201));
  EXPECT_EQ(call("upload_activity_report", R"({"description":"d","category":"c","durationSeconds":30})"), "null");
  EXPECT_EQ(call("clear_user_session", "{}"), "null");
  EXPECT_EQ(call("join_team", R"({"token":"x"})").error(), "Not logged in. Please sign in first.");
  EXPECT_EQ(call("initialize_agent", "{}"), "true");
  EXPECT_EQ(state.cloud_sync.thread_count(), 1u);
}
