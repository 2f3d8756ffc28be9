// The Jira client against loopback fixtures of the Atlassian API host and sign-in host that record
// every request: the token probe and refresh with their failure table, the issue search (its bytes,
// the cloud id in the path, one refresh and one repeat after a 401), the profile and dev_name, and
// no token or secret in any log line or message.
#include <gtest/gtest.h>

#include <chrono>

#include "agent/agent.hpp"
#include "jira/issues.hpp"
#include "jira/profile.hpp"
#include "jira/tokens.hpp"
#include "store/connection.hpp"
#include "support/fixture_server.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;
using test::ScopedEnv;

namespace {

// The sync threads that agent creation starts, stopped when the test program ends.
sync::CloudSyncService sync_threads;

const std::vector<std::string> kSecrets = {"old-access-5ecret", "old-refresh-5ecret", "new-access-5ecret",
                                           "new-refresh-5ecret", "client-5ecret"};

const char* kNewTokens =
    R"({"access_token":"new-access-5ecret","refresh_token":"new-refresh-5ecret","token_type":"Bearer"})";
const char* kTwoIssues = R"({"issues":[{"key":"OMB-2","fields":{"summary":"Second","status":{"name":"To Do"}}},)"
                         R"({"key":"OMB-1","fields":{"summary":"First","status":{"name":"In Progress"}}}]})";
const char* kSearchPath = "/ex/jira/cloud-1/rest/api/3/search/jql";
const char* kMyselfPath = "/ex/jira/cloud-1/rest/api/3/myself";

struct Keys {
  std::optional<std::string> access;
  std::optional<std::string> refresh;
  std::optional<std::string> cloud_id;
  bool operator==(const Keys&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Keys& k) {
  return os << "{" << k.access.value_or("-") << ", " << k.refresh.value_or("-") << ", " << k.cloud_id.value_or("-")
            << "}";
}

const Keys kOldKeys{"old-access-5ecret", "old-refresh-5ecret", "cloud-1"};

class JiraClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    set_keys(kOldKeys);
    out_ = std::make_unique<test::OutputRecorder>(1);
  }

  void TearDown() override {
    std::string out = out_->stop();
    std::cout << out;
    for (const auto& secret : kSecrets) EXPECT_EQ(out.find(secret), std::string::npos) << secret << " was logged";
  }

  std::optional<std::string> config(const char* key) {
    auto c = store::Connection::open(home.store_file());
    auto s = c->prepare("SELECT value FROM config WHERE key = ?1");
    (void)s->bind(1, std::string_view(key));
    if (!s->step().value_or(false)) return std::nullopt;
    return s->text(0);
  }

  void set_config(const char* key, const std::optional<std::string>& value) {
    auto c = store::Connection::open(home.store_file());
    auto del = c->prepare("DELETE FROM config WHERE key = ?1");
    (void)del->bind(1, std::string_view(key));
    ASSERT_TRUE(del->run());
    if (!value) return;
    auto s = c->prepare("INSERT INTO config (key, value) VALUES (?1, ?2)");
    (void)s->bind(1, std::string_view(key));
    (void)s->bind(2, std::string_view(*value));
    ASSERT_TRUE(s->run());
  }

  void set_keys(const Keys& k) {
    set_config("jira_access_token", k.access);
    set_config("jira_refresh_token", k.refresh);
    set_config("jira_cloud_id", k.cloud_id);
  }

  Keys keys() { return {config("jira_access_token"), config("jira_refresh_token"), config("jira_cloud_id")}; }

  jira::JiraHosts hosts() const { return {auth.url(), api.url(), 30s}; }

  void expect_no_secret(const std::string& message) {
    for (const auto& secret : kSecrets) EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }

  // Whether the line has reached the recorder (it drains the pipe on a thread of its own).
  bool logged(const std::string& text) {
    return test::eventually([&] { return out_->text().find(text) != std::string::npos; }, 5s);
  }

  test::TempHome home;
  FixtureServer auth;
  FixtureServer api;
  ScopedEnv client_id{"VITE_JIRA_CLIENT_ID", "jira-client"};
  ScopedEnv client_secret{"VITE_JIRA_CLIENT_SECRET", "client-5ecret"};
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(JiraClientTest, TokenProbeAndRefresh) {
  struct Row {
    const char* what;
    std::vector<FixtureReply> probe;  // the site-list replies: the probe, then the lookup after a refresh
    std::optional<FixtureReply> refresh;
    Result<std::string> result;
    Keys stored;
    std::size_t site_requests;
  } rows[] = {
      {"valid token", {FixtureReply::json(R"([{"id":"cloud-1"}])")}, std::nullopt, "old-access-5ecret", kOldKeys, 1},
      {"401 then a working refresh; several sites, the first wins",
       {FixtureReply::status_only(401), FixtureReply::json(R"([{"id":"cloud-2"},{"id":"cloud-3"}])")},
       FixtureReply::json(kNewTokens),
       "new-access-5ecret",
       {"new-access-5ecret", "new-refresh-5ecret", "cloud-2"},
       2},
      {"401 then a refused refresh",
       {FixtureReply::status_only(401)},
       FixtureReply::json(R"({"error":"invalid_grant","error_description":"Unknown refresh token"})", 400),
       fail("Token refresh failed (400 Bad Request). Please reconnect to Jira."),
       kOldKeys,
       1},
      {"refresh answer without refresh_token; empty site list",
       {FixtureReply::status_only(401), FixtureReply::json("[]")},
       FixtureReply::json(R"({"access_token":"new-access-5ecret","token_type":"Bearer"})"),
       "new-access-5ecret",
       {"new-access-5ecret", "old-refresh-5ecret", "cloud-1"},
       2},
      {"site lookup after the refresh answers with an error object",
       {FixtureReply::status_only(401), FixtureReply::json(R"({"code":401,"message":"Unauthorized"})", 401)},
       FixtureReply::json(kNewTokens),
       "new-access-5ecret",
       {"new-access-5ecret", "new-refresh-5ecret", "cloud-1"},
       2},
      {"403 on the probe",
       {FixtureReply::status_only(403)},
       std::nullopt,
       fail("Jira API error: 403 Forbidden"),
       kOldKeys,
       1},
      {"a status without a reason phrase",
       {FixtureReply::status_only(599)},
       std::nullopt,
       fail("Jira API error: 599 <unknown status code>"),
       kOldKeys,
       1},
      {"refresh answer without access_token",
       {FixtureReply::status_only(401)},
       FixtureReply::json(R"({"refresh_token":"new-refresh-5ecret","access_token":7})"),
       fail("No access_token in refresh response"),
       kOldKeys,
       1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    set_keys(kOldKeys);
    FixtureServer auth_host;
    FixtureServer api_host;
    api_host.reply("GET", "/oauth/token/accessible-resources", row.probe);
    if (row.refresh) auth_host.reply("POST", "/oauth/token", *row.refresh);
    jira::JiraHosts h{auth_host.url(), api_host.url(), 30s};

    auto token = jira::get_valid_jira_token(h);
    EXPECT_EQ(token, row.result);
    EXPECT_EQ(keys(), row.stored);
    auto probes = api_host.requests();
    ASSERT_EQ(probes.size(), row.site_requests);
    EXPECT_EQ(probes[0].header("Authorization"), "Bearer old-access-5ecret");
    if (probes.size() > 1) {
      EXPECT_EQ(probes[1].header("Authorization"), "Bearer new-access-5ecret");
    }
    auto refreshes = auth_host.requests();
    ASSERT_EQ(refreshes.size(), row.refresh ? 1u : 0u);
    if (row.refresh) {
      EXPECT_EQ(refreshes[0].path, "/oauth/token");
      EXPECT_EQ(refreshes[0].body,
                "grant_type=refresh_token&refresh_token=old-refresh-5ecret&client_id=jira-client"
                "&client_secret=client-5ecret");
      EXPECT_EQ(refreshes[0].header("Content-Type"), "application/x-www-form-urlencoded");
      EXPECT_EQ(refreshes[0].header("Authorization"), std::nullopt);
    }
    if (!token) expect_no_secret(token.error());
  }
  EXPECT_TRUE(logged("[Jira] Access token expired, attempting refresh...\n"));
  EXPECT_TRUE(logged("[Jira] Token refreshed successfully\n"));
  EXPECT_TRUE(
      logged("[Jira] Token refresh failed: 400 Bad Request - "
             R"({"error":"invalid_grant","error_description":"Unknown refresh token"})"
             "\n"));
}

TEST_F(JiraClientTest, RefreshFormFollowsTheEnvironment) {
  struct Row {
    std::optional<std::string> id;
    std::optional<std::string> secret;
    std::string form_tail;
  } rows[] = {
      {std::nullopt, std::nullopt, "&client_id=YOUR_ATLASSIAN_CLIENT_ID"},
      {"jira-client", "", "&client_id=jira-client&client_secret="},
      {"jira client", "a&b=c", "&client_id=jira+client&client_secret=a%26b%3Dc"},
  };
  auth.reply("POST", "/oauth/token", FixtureReply::json(R"({"error":"unauthorized_client"})", 401));
  for (const auto& row : rows) {
    ScopedEnv id("VITE_JIRA_CLIENT_ID", row.id);
    ScopedEnv secret("VITE_JIRA_CLIENT_SECRET", row.secret);
    auto token = jira::refresh_jira_token(hosts());
    EXPECT_EQ(token, fail("Token refresh failed (401 Unauthorized). Please reconnect to Jira."));
    EXPECT_EQ(auth.requests().back().body, "grant_type=refresh_token&refresh_token=old-refresh-5ecret" + row.form_tail);
  }
  EXPECT_EQ(keys(), kOldKeys);
}

TEST_F(JiraClientTest, RefreshAnswersThatAreNotJsonNeverQuoteTheAnswer) {
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::status_only(401));
  for (const char* body : {"<html>oops</html>", R"({"access_token":"new-access-5ecret)"}) {
    auth.reply("POST", "/oauth/token", FixtureReply::text(body, "application/json"));
    auto token = jira::get_valid_jira_token(hosts());
    ASSERT_FALSE(token);
    EXPECT_TRUE(token.error().starts_with("error decoding response body: ")) << token.error();
    EXPECT_EQ(token.error().find("last read"), std::string::npos) << token.error();
    expect_no_secret(token.error());
  }
  EXPECT_EQ(keys(), kOldKeys);
}

TEST_F(JiraClientTest, NothingStoredMeansNoRequest) {
  set_keys({std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(jira::get_valid_jira_token(hosts()), fail("Not connected to Jira"));
  EXPECT_EQ(jira::fetch_jira_tasks(hosts()), fail("Not connected to Jira"));
  EXPECT_EQ(jira::fetch_jira_profile(hosts()), fail("Not connected to Jira"));
  EXPECT_EQ(jira::refresh_jira_token(hosts()), fail("No refresh token found. Please reconnect to Jira."));
  EXPECT_EQ(api.request_count() + auth.request_count(), 0u);

  set_keys({"old-access-5ecret", std::nullopt, std::nullopt});
  api.reply("GET", "/oauth/token/accessible-resources", {FixtureReply::json("[]"), FixtureReply::status_only(401)});
  EXPECT_EQ(jira::fetch_jira_tasks(hosts()), fail("Jira Cloud ID not found"));
  EXPECT_EQ(jira::fetch_jira_profile(hosts()), fail("No refresh token found. Please reconnect to Jira."));
  EXPECT_EQ(api.request_count(), 2u) << "only the probes";
  EXPECT_EQ(auth.request_count(), 0u);
}

TEST_F(JiraClientTest, NetworkDownGivesTheCachedTokenAfterTheLogLine) {
  FixtureServer hanging;
  hanging.reply("GET", "/oauth/token/accessible-resources", FixtureReply::hang());
  hanging.reply("POST", kSearchPath, FixtureReply::hang());
  jira::JiraHosts refused{auth.url(), "http://127.0.0.1:1", 30s};
  jira::JiraHosts slow{auth.url(), hanging.url(), 300ms};
  for (const auto* h : {&refused, &slow}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(jira::get_valid_jira_token(*h), "old-access-5ecret");
    // The search that follows fails on its own, with the transport's text.
    auto tasks = jira::fetch_jira_tasks(*h);
    ASSERT_FALSE(tasks);
    EXPECT_TRUE(tasks.error().starts_with("error sending request for url (" + h->api_url + kSearchPath + ")"))
        << tasks.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  EXPECT_TRUE(
      logged("[Jira] Network check failed: error sending request for url (http://127.0.0.1:1/oauth/token/"
             "accessible-resources)"));
  EXPECT_TRUE(logged(", using cached token\n"));
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_EQ(keys(), kOldKeys);
}

TEST_F(JiraClientTest, SearchRequestAndTasks) {
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json(R"([{"id":"cloud-1"}])"));
  api.reply("POST", kSearchPath, FixtureReply::json(kTwoIssues));
  auto tasks = jira::fetch_jira_tasks(hosts());
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(*tasks, (std::vector<jira::JiraTask>{{"OMB-2", "Second", "To Do"}, {"OMB-1", "First", "In Progress"}}));
  auto calls = api.requests();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/oauth/token/accessible-resources");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].target, kSearchPath);
  EXPECT_EQ(calls[1].body,
            R"({"fields":["summary","status"],"jql":"statusCategory != Done ORDER BY updated DESC","maxResults":50})");
  EXPECT_EQ(calls[1].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[1].header("Authorization"), "Bearer old-access-5ecret");
  EXPECT_EQ(auth.request_count(), 0u);
  EXPECT_TRUE(logged("[Jira] Fetch Status: 200 OK\n"));
}

TEST_F(JiraClientTest, OnlyTheFirstPageIsRead) {
  std::string issues;
  for (int n = 1; n <= 50; ++n) {
    if (n > 1) issues += ",";
    issues += R"({"key":"OMB-)" + std::to_string(n) + R"(","fields":{"summary":"s","status":{"name":"To Do"}}})";
  }
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json("[]"));
  api.reply("POST", kSearchPath,
            FixtureReply::json(R"({"issues":[)" + issues + R"(],"nextPageToken":"page-2","isLast":false})"));
  auto tasks = jira::fetch_jira_tasks(hosts());
  ASSERT_TRUE(tasks) << tasks.error();
  ASSERT_EQ(tasks->size(), 50u);
  EXPECT_EQ(tasks->front().key, "OMB-1");
  EXPECT_EQ(tasks->back().key, "OMB-50");
  EXPECT_EQ(api.request_count(), 2u);
}

TEST_F(JiraClientTest, SearchRefreshesAndRepeatsOnceAfter401) {
  struct Row {
    const char* what;
    std::vector<FixtureReply> search;
    FixtureReply refresh;
    Result<std::vector<jira::JiraTask>> result;
    std::size_t searches;
  } rows[] = {
      {"repeat succeeds",
       {FixtureReply::status_only(401), FixtureReply::json(kTwoIssues)},
       FixtureReply::json(kNewTokens),
       std::vector<jira::JiraTask>{{"OMB-2", "Second", "To Do"}, {"OMB-1", "First", "In Progress"}},
       2},
      {"repeat refused",
       {FixtureReply::status_only(401)},
       FixtureReply::json(kNewTokens),
       fail("Jira API failed after refresh: 401 Unauthorized"),
       2},
      {"refresh refused",
       {FixtureReply::status_only(401)},
       FixtureReply::status_only(403),
       fail("Token refresh failed (403 Forbidden). Please reconnect to Jira."),
       1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    set_keys(kOldKeys);
    FixtureServer auth_host;
    FixtureServer api_host;
    api_host.reply("GET", "/oauth/token/accessible-resources",
                   {FixtureReply::json(R"([{"id":"cloud-1"}])"), FixtureReply::json(R"([{"id":"cloud-2"}])")});
    api_host.reply("POST", kSearchPath, row.search);
    auth_host.reply("POST", "/oauth/token", row.refresh);
    auto tasks = jira::fetch_jira_tasks({auth_host.url(), api_host.url(), 30s});
    EXPECT_EQ(tasks, row.result);
    std::vector<test::RecordedRequest> searches;
    for (auto& r : api_host.requests())
      if (r.method == "POST") searches.push_back(r);
    ASSERT_EQ(searches.size(), row.searches);
    EXPECT_EQ(searches[0].header("Authorization"), "Bearer old-access-5ecret");
    if (row.searches == 2) {
      // The same path and body again, with the new token.
      EXPECT_EQ(searches[1].target, searches[0].target);
      EXPECT_EQ(searches[1].body, searches[0].body);
      EXPECT_EQ(searches[1].header("Authorization"), "Bearer new-access-5ecret");
      EXPECT_EQ(keys(), (Keys{"new-access-5ecret", "new-refresh-5ecret", "cloud-2"}));
    } else {
      EXPECT_EQ(keys(), kOldKeys);
    }
    EXPECT_EQ(auth_host.request_count(), 1u);
  }
  EXPECT_TRUE(logged("[Jira] Fetch Status: 401 Unauthorized\n[Jira] Got 401, attempting token refresh...\n"));
}

TEST_F(JiraClientTest, SearchErrorAnswersGoToTheParser) {
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json("[]"));
  api.reply("POST", kSearchPath,
            {FixtureReply::json(R"({"errorMessages":["Field 'x' does not exist"]})", 400),
             FixtureReply::text("<html><body>502 Bad Gateway</body></html>", "text/html", 502),
             FixtureReply::json(R"({"issues":[]})")});
  EXPECT_EQ(jira::fetch_jira_tasks(hosts()), std::vector<jira::JiraTask>{});
  auto html = jira::fetch_jira_tasks(hosts());
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body: ")) << html.error();
  EXPECT_EQ(jira::fetch_jira_tasks(hosts()), std::vector<jira::JiraTask>{});
  EXPECT_TRUE(logged("[Jira] Fetch Status: 502 Bad Gateway\n"));
}

TEST_F(JiraClientTest, CloudIdFromTheAnswerCannotChangeThePath) {
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json("[]"));
  struct Case {
    const char* cloud_id;
    const char* segment;  // as it arrives
  } cases[] = {{"../../admin?all=1", "..%2F..%2Fadmin%3Fall%3D1"}, {"..", "%2E%2E"}, {".", "%2E"}};
  for (const auto& c : cases) {
    set_config("jira_cloud_id", c.cloud_id);
    std::size_t before = api.request_count();
    (void)jira::fetch_jira_tasks(hosts());
    (void)jira::fetch_jira_profile(hosts());
    auto calls = api.requests();
    ASSERT_EQ(calls.size(), before + 4u);
    EXPECT_EQ(calls[before + 1].target, "/ex/jira/" + std::string(c.segment) + "/rest/api/3/search/jql");
    EXPECT_EQ(calls[before + 3].target, "/ex/jira/" + std::string(c.segment) + "/rest/api/3/myself");
  }
}

// A refresh answer whose token holds a line break is no token: nothing is stored and no later
// request carries an extra header. Bodies quoted in the log stay on their own line.
TEST_F(JiraClientTest, HostileAnswersCannotAddHeadersOrLogLines) {
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::status_only(401));
  for (const char* token : {R"(new-access-5ecret\r\nX-Injected: 1)", R"(new-access-5ecret\nX-Injected: 1)",
                            R"(new-access-5ecret\u0000X-Injected: 1)"}) {
    auth.reply("POST", "/oauth/token",
               FixtureReply::json(std::string(R"({"access_token":")") + token + R"(","refresh_token":"r"})"));
    EXPECT_EQ(jira::get_valid_jira_token(hosts()), fail("No access_token in refresh response")) << token;
    EXPECT_EQ(keys(), kOldKeys);
  }
  EXPECT_EQ(api.request_count(), 3u) << "only the probes";

  // A refused refresh and a failed search, each with a body that pretends to be log lines.
  auth.reply(
      "POST", "/oauth/token",
      FixtureReply::json("{}\n[Auth] Saved Jira cloud_id: forged-line\r\n[Jira] Token refreshed successfully", 400));
  EXPECT_FALSE(jira::refresh_jira_token(hosts()));
  api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json("[]"));
  api.reply("POST", kSearchPath,
            FixtureReply::text("bad gateway\n[Jira] Token refreshed successfully\n\x1b[2K", "text/html", 502));
  EXPECT_FALSE(jira::fetch_jira_tasks(hosts()));
  EXPECT_TRUE(logged(
      "[Jira] Token refresh failed: 400 Bad Request - {}\\n[Auth] Saved Jira cloud_id: forged-line\\r\\n[Jira] Token "
      "refreshed successfully\n"));
  EXPECT_TRUE(logged("[Jira] Raw Response: bad gateway\\n[Jira] Token refreshed successfully\\n\\x1B[2K\n"));
  std::string log = out_->text();
  EXPECT_EQ(log.find("\n[Auth] Saved Jira cloud_id: forged-line"), std::string::npos) << log;
  EXPECT_EQ(log.find("\n[Jira] Token refreshed successfully"), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;

  // One broken summary among good issues: the others are listed.
  api.reply("POST", kSearchPath,
            FixtureReply::json(R"({"issues":[{"key":"OMB-1","fields":{"summary":"bad \ud800"}},)"
                               R"({"key":"OMB-2","fields":{"summary":"Second"}},{"fields":{"summary":"no key"}}]})"));
  auto tasks = jira::fetch_jira_tasks(hosts());
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ(*tasks, (std::vector<jira::JiraTask>{{"OMB-1", "bad \xEF\xBF\xBD", ""}, {"OMB-2", "Second", ""}}));
}

TEST_F(JiraClientTest, ProfileAndDevName) {
  struct Row {
    const char* what;
    std::vector<FixtureReply> myself;
    Result<jira::JiraProfile> result;
    std::optional<std::string> dev_name;
    std::size_t myself_requests;
  } rows[] = {
      {"full answer",
       {FixtureReply::json(R"({"displayName":"Jay Ira","avatarUrls":{"24x24":"https://a/24","48x48":"https://a/48"},)"
                           R"("emailAddress":"jay@example.com","accountId":"acc-1"})")},
       jira::JiraProfile{"Jay Ira", "https://a/48", "jay@example.com"},
       "Jay Ira",
       1},
      {"no displayName, no avatarUrls",
       {FixtureReply::json(R"({"emailAddress":"jay@example.com","displayName":null})")},
       jira::JiraProfile{"Unknown", "", "jay@example.com"},
       "Unknown",
       1},
      {"401 then the repeat succeeds",
       {FixtureReply::status_only(401), FixtureReply::json(R"({"displayName":"After"})")},
       jira::JiraProfile{"After", "", ""},
       "After",
       2},
      {"401 twice",
       {FixtureReply::status_only(401)},
       fail("Failed to fetch profile after refresh: 401 Unauthorized"),
       "earlier",
       2},
      {"404", {FixtureReply::status_only(404)}, fail("Failed to fetch profile: 404 Not Found"), "earlier", 1},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.what);
    set_keys(kOldKeys);
    set_config("dev_name", "earlier");
    FixtureServer auth_host;
    FixtureServer api_host;
    api_host.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json(R"([{"id":"cloud-1"}])"));
    api_host.reply("GET", kMyselfPath, row.myself);
    auth_host.reply("POST", "/oauth/token", FixtureReply::json(kNewTokens));
    auto profile = jira::fetch_jira_profile({auth_host.url(), api_host.url(), 30s});
    EXPECT_EQ(profile, row.result);
    EXPECT_EQ(config("dev_name"), row.dev_name);
    std::size_t myself = 0;
    for (auto& r : api_host.requests()) {
      if (r.path != kMyselfPath) continue;
      EXPECT_EQ(r.header("Authorization"), myself == 0 ? "Bearer old-access-5ecret" : "Bearer new-access-5ecret");
      ++myself;
    }
    EXPECT_EQ(myself, row.myself_requests);
  }
  EXPECT_TRUE(logged("[Jira] Profile fetch got 401, refreshing token...\n"));
}
