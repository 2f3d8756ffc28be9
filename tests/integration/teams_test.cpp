// Teams against a recording backend fixture: memberships, the active team, and joining by
// invitation with its checks, refreshes and duplicate rule. No token or invitation code reaches a
// log line.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <mutex>

#include "core/json.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sync_support.hpp"
#include "sync/teams.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;

namespace {

const std::string kCode = "inv-c0de-5ecret";
const std::vector<std::string> kSecrets = {"acc-5ecret",     "ref-5ecret", "new-acc-5ecret",
                                           "new-ref-5ecret", kCode,        "inv-c0de"};
const FixtureReply kExpired = FixtureReply::json(R"({"code":"PGRST301","message":"JWT expired"})", 401);
const FixtureReply kRenewed =
    FixtureReply::json(R"({"access_token":"new-acc-5ecret","refresh_token":"new-ref-5ecret"})");

std::string invitation(const std::string& members) { return "[{" + members + "}]"; }

struct TeamsTest : ::testing::Test {
  void SetUp() override {
    f.sign_in("google", "acc-5ecret", "ref-5ecret", "user-1", "Dev@Example.com");
    f.backend.reply(
        "GET", "/auth/v1/user",
        FixtureReply::json(R"({"id":"user-1","user_metadata":{"name":"Ada","avatar_url":"http://a/p.png"}})"));
    f.backend.reply("POST", "/rest/v1/profiles", FixtureReply::status_only(201));
    f.backend.reply("PATCH", "/rest/v1/profiles", FixtureReply::status_only(204));
    f.backend.reply("GET", "/rest/v1/invitations",
                    FixtureReply::json(invitation(R"("team_id":"team-42","email":"dev@example.COM","used_at":null,)"
                                                  R"("expires_at":"2999-01-01T00:00:00+00:00","created_by":"boss")")));
    f.backend.reply("POST", "/rest/v1/team_members", FixtureReply::status_only(201));
    f.backend.reply("PATCH", "/rest/v1/invitations", FixtureReply::status_only(204));
  }
  void TearDown() override {
    std::string log = out.stop();
    std::cout << log;  // the log, and any failure reported while it was recorded
    EXPECT_EQ(test::lines_with_secrets(log, kSecrets), std::vector<std::string>{});
  }

  std::vector<test::RecordedRequest> sent(const std::string& method, const std::string& path) const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : f.backend.requests())
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  std::optional<sync::UserSession> stored() const {
    auto text = f.config("user_session");
    if (!text) return std::nullopt;
    auto s = sync::parse_user_session(*text);
    return s ? std::optional<sync::UserSession>(*s) : std::nullopt;
  }

  test::BackendFixture f;
  test::OutputRecorder out{1};

  // Whether the line has reached the recorder (its reader may lag behind the writer).
  bool logged(const std::string& line) const {
    return test::eventually([&] { return out.text().find(line) != std::string::npos; }, 5s);
  }
};

}  // namespace

TEST_F(TeamsTest, MembershipsWithAndWithoutRefresh) {
  struct Case {
    const char* name;
    std::vector<FixtureReply> replies;
    std::optional<FixtureReply> refresh;
    std::string expected;  // the reply JSON or the error
    std::size_t requests;
  } cases[] = {
      {"none", {FixtureReply::json("[]")}, std::nullopt, R"({"active_team_id":null,"teams":[]})", 1},
      {"401 then refresh",
       {kExpired, FixtureReply::json(R"([{"team_id":"t1","role":"member","joined_at":"2024-01-01"}])")},
       kRenewed,
       R"({"active_team_id":null,"teams":[{"team_id":"t1","role":"member","joined_at":"2024-01-01"}]})",
       2},
      {"401 and the refresh fails",
       {kExpired},
       FixtureReply::json("{}", 400),
       R"(Failed to fetch teams (HTTP 401 Unauthorized): {"code":"PGRST301","message":"JWT expired"})",
       1},
      {"500",
       {FixtureReply::text("down", "text/plain", 500)},
       std::nullopt,
       "Failed to fetch teams (HTTP 500 Internal Server Error): down",
       1},
      {"not JSON", {FixtureReply::text("<html>")}, std::nullopt, "error decoding response body:", 1},
  };
  for (const auto& c : cases) {
    test::BackendFixture g;
    g.sign_in("google", "acc-5ecret", "ref-5ecret", "user 1&role=eq.owner");
    g.backend.reply("GET", "/rest/v1/team_members", c.replies);
    if (c.refresh) g.backend.reply("POST", "/auth/v1/token", *c.refresh);
    auto teams = sync::get_user_teams(g.settings());
    std::string got;
    if (teams) {
      json::Ordered j;
      to_json(j, *teams);
      got = json::to_text(j);
    } else {
      got = teams.error();
    }
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    std::vector<test::RecordedRequest> lists;
    for (auto& r : g.backend.requests())
      if (r.path == "/rest/v1/team_members") lists.push_back(r);
    ASSERT_EQ(lists.size(), c.requests) << c.name;
    // The user id is one query value: it cannot add a filter.
    EXPECT_EQ(lists[0].target,
              "/rest/v1/team_members?user_id=eq.user%201%26role%3Deq.owner&select=team_id,role,joined_at");
    EXPECT_EQ(lists.back().header("Authorization"), c.requests == 2 ? "Bearer new-acc-5ecret" : "Bearer acc-5ecret");
  }
}

TEST_F(TeamsTest, SetActiveTeamStoresAnyText) {
  ASSERT_TRUE(sync::set_active_team("anything at all"));
  EXPECT_EQ(stored()->team_id, "anything at all");
  f.sql("DELETE FROM config");
  EXPECT_EQ(sync::set_active_team("t").error(), "Not logged in");
  EXPECT_EQ(sync::get_user_teams(f.settings()).error(), "Not logged in");
  EXPECT_EQ(sync::join_team(f.settings(), kCode).error(), "Not logged in. Please sign in first.");
  EXPECT_EQ(f.backend.request_count(), 0u);
}

TEST_F(TeamsTest, JoinSendsEveryRequestInOrder) {
  auto joined = sync::join_team(f.settings(), kCode);
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->team_id, "team-42");
  EXPECT_EQ(stored()->team_id, "team-42");
  auto all = f.backend.requests();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[0].method + " " + all[0].target, "GET /auth/v1/user");
  EXPECT_EQ(all[1].method + " " + all[1].target, "POST /rest/v1/profiles");
  EXPECT_EQ(all[1].body, R"({"avatar_url":"http://a/p.png","display_name":"Ada","id":"user-1","role":"worker"})");
  EXPECT_EQ(all[1].header("Prefer"), "resolution=ignore-duplicates,return=minimal");
  EXPECT_EQ(all[2].method + " " + all[2].target, "PATCH /rest/v1/profiles?id=eq.user-1");
  EXPECT_EQ(all[2].body, R"({"avatar_url":"http://a/p.png","display_name":"Ada"})");
  EXPECT_FALSE(all[2].header("Prefer"));
  EXPECT_EQ(all[3].target,
            "/rest/v1/invitations?token=eq.inv-c0de-5ecret&select=team_id,expires_at,used_at,created_by,email");
  EXPECT_FALSE(all[3].header("Prefer"));
  EXPECT_EQ(all[4].target, "/rest/v1/team_members");
  auto member = json::Json::parse(all[4].body);
  EXPECT_EQ(member["role"], "member");
  EXPECT_EQ(member["team_id"], "team-42");
  EXPECT_EQ(member["user_id"], "user-1");
  EXPECT_EQ(all[4].body.find(R"({"joined_at":")"), 0u);
  EXPECT_EQ(all[4].header("Prefer"), "return=minimal");
  EXPECT_EQ(all[5].method + " " + all[5].target, "PATCH /rest/v1/invitations?token=eq.inv-c0de-5ecret");
  EXPECT_EQ(all[5].body.find(R"({"used_at":")"), 0u);
  EXPECT_FALSE(all[5].header("Prefer"));
  for (const auto& r : all) {
    EXPECT_EQ(r.header("apikey"), test::kPublicKey);
    EXPECT_EQ(r.header("Authorization"), "Bearer acc-5ecret");
  }
  EXPECT_TRUE(logged("[Team] Syncing profile for user user-1 (JWT id: user-1)\n"));
  EXPECT_TRUE(logged("[Team] Profile synced successfully\n"));
  EXPECT_TRUE(
      logged("[Team] Analyzing match: Session Email 'Dev@Example.com' vs Invitation Email "
             "'Some(\"dev@example.COM\")'\n"));
  EXPECT_TRUE(logged("[Team] Adding user user-1 to team team-42 (role: member, omitting invited_by)\n"));
}

// The backend's profiles table, as PostgREST treats the two ways of writing a row: an insert that
// ignores duplicates leaves an existing row alone, a merge overwrites every column it is given, and
// an update changes the columns it names.
TEST_F(TeamsTest, AnExistingProfileKeepsItsRoleAndGetsTheNewNameAndAvatar) {
  struct Profile {
    std::string role, display_name;
    json::Json avatar_url;
  };
  std::map<std::string, Profile> profiles;
  std::mutex mutex;
  f.backend.handle("POST", "/rest/v1/profiles", [&](const test::RecordedRequest& r) {
    auto row = json::Json::parse(r.body);
    std::lock_guard lock(mutex);
    bool exists = profiles.contains(row["id"]);
    if (exists && r.header("Prefer").value_or("").find("ignore-duplicates") != std::string::npos)
      return FixtureReply::status_only(201);
    if (exists && r.header("Prefer").value_or("").find("merge-duplicates") == std::string::npos)
      return FixtureReply::json(R"({"code":"23505","message":"duplicate key"})", 409);
    profiles[row["id"]] = Profile{row["role"], row["display_name"], row["avatar_url"]};
    return FixtureReply::status_only(201);
  });
  f.backend.handle("PATCH", "/rest/v1/profiles", [&](const test::RecordedRequest& r) {
    auto id = r.query("id").value_or("");
    auto changes = json::Json::parse(r.body);
    std::lock_guard lock(mutex);
    auto it = profiles.find(id.substr(3));  // "eq.<id>"
    if (it == profiles.end()) return FixtureReply::status_only(204);
    if (changes.contains("role")) it->second.role = changes["role"];
    if (changes.contains("display_name")) it->second.display_name = changes["display_name"];
    if (changes.contains("avatar_url")) it->second.avatar_url = changes["avatar_url"];
    return FixtureReply::status_only(204);
  });

  profiles["user-1"] = Profile{"admin", "Old Name", nullptr};
  ASSERT_TRUE(sync::join_team(f.settings(), kCode));
  EXPECT_EQ(profiles["user-1"].role, "admin");
  EXPECT_EQ(profiles["user-1"].display_name, "Ada");
  EXPECT_EQ(profiles["user-1"].avatar_url, "http://a/p.png");

  // A user without a profile gets one, as a worker.
  profiles.clear();
  ASSERT_TRUE(sync::join_team(f.settings(), kCode));
  EXPECT_EQ(profiles["user-1"].role, "worker");
  EXPECT_EQ(profiles["user-1"].display_name, "Ada");
}

TEST_F(TeamsTest, InvitationChecks) {
  struct Case {
    const char* name;
    std::string members;
    std::string error;  // empty: joins
  } cases[] = {
      {"another address", R"("team_id":"t","email":"other@example.com")", sync::kOtherAddressMessage},
      {"used", R"("team_id":"t","used_at":"2024-01-01T00:00:00+00:00")", "This invitation has already been used"},
      {"used is false", R"("team_id":"t","used_at":false)", "This invitation has already been used"},
      {"expired", R"("team_id":"t","expires_at":"2020-01-01T00:00:00.5+02:00")", sync::kExpiredMessage},
      {"unreadable expiry", R"("team_id":"t","expires_at":"next tuesday")", sync::kExpiredMessage},
      {"missing team_id", R"("email":null)", "Malformed invitation (missing team_id)"},
      {"numeric team_id", R"("team_id":7)", "Malformed invitation (missing team_id)"},
      {"no email, no expiry", R"("team_id":"t","email":null,"expires_at":null)", ""},
      {"expiry without an offset", R"("team_id":"t","expires_at":"2999-01-01T00:00:00")", ""},
  };
  for (const auto& c : cases) {
    f.backend.reply("GET", "/rest/v1/invitations", FixtureReply::json(invitation(c.members)));
    std::size_t inserts = sent("POST", "/rest/v1/team_members").size();
    auto r = sync::join_team(f.settings(), kCode);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
    EXPECT_EQ(sent("POST", "/rest/v1/team_members").size(), inserts + (c.error.empty() ? 1 : 0)) << c.name;
  }
}

TEST_F(TeamsTest, LookupAndInsertFailures) {
  struct Case {
    const char* name;
    std::vector<FixtureReply> invitations;
    std::vector<FixtureReply> inserts;
    std::string error;  // empty: joins
  } cases[] = {
      {"no invitation", {FixtureReply::json("[]")}, {}, "Invalid invitation token"},
      {"lookup 500",
       {FixtureReply::text("boom", "text/plain", 500)},
       {},
       "Error validating invitation (HTTP 500 Internal Server Error): boom"},
      {"lookup not JSON", {FixtureReply::text("<html>")}, {}, "error decoding response body:"},
      {"already a member",
       {},
       {FixtureReply::json(R"({"code":"23505","message":"violates unique constraint \"unique_team_user\""})", 409)},
       ""},
      {"duplicate", {}, {FixtureReply::text("duplicate key", "text/plain", 409)}, ""},
      {"refused", {}, {FixtureReply::json(R"({"message":"RLS"})", 403)}, R"(Failed to join team: {"message":"RLS"})"},
  };
  for (const auto& c : cases) {
    test::BackendFixture g;
    g.sign_in("google", "acc-5ecret", "ref-5ecret");
    g.backend.reply("GET", "/auth/v1/user", FixtureReply::json(R"({"id":"user-1"})"));
    g.backend.reply("POST", "/rest/v1/profiles", FixtureReply::status_only(201));
    g.backend.reply(
        "GET", "/rest/v1/invitations",
        c.invitations.empty() ? std::vector{FixtureReply::json(invitation(R"("team_id":"t")"))} : c.invitations);
    g.backend.reply("POST", "/rest/v1/team_members",
                    c.inserts.empty() ? std::vector{FixtureReply::status_only(201)} : c.inserts);
    g.backend.reply("POST", "/auth/v1/token", FixtureReply::json("{}", 400));
    g.backend.reply("PATCH", "/rest/v1/invitations", FixtureReply::status_only(500));  // ignored
    auto r = sync::join_team(g.settings(), kCode);
    std::string got = r ? std::string() : r.error();
    EXPECT_TRUE(c.error.empty() ? got.empty() : got.starts_with(c.error)) << c.name << ": " << got;
    auto session = g.config("user_session");
    EXPECT_EQ(session.has_value(), c.error.empty()) << c.name;
  }
}

// The user lookup answered 401 with a failing refresh: the profile still goes up with "User"; a
// later 401 of the insert refreshes again with the first session and repeats with the new token.
TEST_F(TeamsTest, RefreshAndRepeat) {
  f.backend.reply("GET", "/auth/v1/user", kExpired);
  f.backend.reply("POST", "/auth/v1/token", {FixtureReply::json("{}", 400), kRenewed});
  f.backend.reply("POST", "/rest/v1/team_members", {kExpired, FixtureReply::status_only(201)});
  auto joined = sync::join_team(f.settings(), kCode);
  ASSERT_TRUE(joined) << joined.error();
  auto profiles = sent("POST", "/rest/v1/profiles");
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].body, R"({"avatar_url":null,"display_name":"User","id":"user-1","role":"worker"})");
  auto refreshes = sent("POST", "/auth/v1/token");
  ASSERT_EQ(refreshes.size(), 2u);
  for (const auto& r : refreshes) EXPECT_EQ(r.body, R"({"refresh_token":"ref-5ecret"})");
  auto inserts = sent("POST", "/rest/v1/team_members");
  ASSERT_EQ(inserts.size(), 2u);
  EXPECT_EQ(inserts[0].body, inserts[1].body);
  EXPECT_EQ(inserts[1].header("Authorization"), "Bearer new-acc-5ecret");
  EXPECT_EQ(sent("PATCH", "/rest/v1/invitations").at(0).header("Authorization"), "Bearer new-acc-5ecret");
  // The renewed tokens survive the final save, with the joined team.
  EXPECT_EQ(stored(), (sync::UserSession{"user-1", "team-42", "new-acc-5ecret", "new-ref-5ecret", "Dev@Example.com"}));
  EXPECT_TRUE(logged("[Team] JWT might be expired (HTTP 401 Unauthorized), attempting refresh...\n"));
}

TEST_F(TeamsTest, CodeIsOneQueryValueAndTransportFailuresAreReported) {
  const std::string code = "abc&email=eq.x@y.z";
  f.backend.reply("GET", "/rest/v1/invitations", FixtureReply::json("[]"));
  EXPECT_EQ(sync::join_team(f.settings(), code).error(), "Invalid invitation token");
  EXPECT_EQ(
      sent("GET", "/rest/v1/invitations").at(0).target,
      "/rest/v1/invitations?token=eq.abc%26email%3Deq.x%40y.z&select=team_id,expires_at,used_at,created_by,email");
  // A held answer ends with the client's time-out text.
  f.backend.reply("GET", "/auth/v1/user", FixtureReply::hang());
  auto held = sync::join_team(f.settings(300ms), kCode);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().starts_with("error sending request for url (" + f.backend.url("/auth/v1/user") + "): "))
      << held.error();
}
