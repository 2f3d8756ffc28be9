// The tracker clients' pure parts: Jira search answers read into tasks, the search body and the
// site address, the Jira-only link's client and authorize URL, the two Linear request bodies byte
// for byte, Linear answers mapped to tasks and profile, and the JSON forms the page receives.
#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "jira/issues.hpp"
#include "jira/oauth_link.hpp"
#include "jira/profile.hpp"
#include "jira/site_request.hpp"
#include "jira/tokens.hpp"
#include "linear/issues.hpp"
#include "linear/profile.hpp"
#include "support/output_recorder.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using test::ScopedEnv;

namespace {

jira::JiraHosts published_jira() { return {"https://auth.atlassian.com", "https://api.atlassian.com"}; }

std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

}  // namespace

TEST(JiraIssues, SearchAnswersReadIntoTasks) {
  using T = jira::JiraTask;
  struct Case {
    const char* body;
    std::vector<T> tasks;
  } cases[] = {
      {R"({"issues":[{"key":"OMB-2","fields":{"summary":"Second","status":{"name":"In Progress"}}},)"
       R"({"key":"OMB-1","fields":{"summary":"First","status":{"name":"To Do"}}}],"isLast":false})",
       {{"OMB-2", "Second", "In Progress"}, {"OMB-1", "First", "To Do"}}},
      // An element without fields or with members of other types is listed with empty texts; one
      // without a text key (absent, empty, another type, not an object) is left out.
      {R"({"issues":[{"key":"OMB-3"},{"fields":{"summary":"No key"}},{"key":"","fields":{"summary":"Empty"}},)"
       R"({"key":7,"fields":{"summary":null,"status":"Done"}},{"key":"OMB-4","fields":{"status":{"name":5}}},3]})",
       {{"OMB-3", "", ""}, {"OMB-4", "", ""}}},
      // A summary with a lone surrogate escape reads as U+FFFD; the other issues are listed.
      {R"({"issues":[{"key":"OMB-5","fields":{"summary":"bad \ud800 one"}},)"
       R"({"key":"OMB-6","fields":{"summary":"pair \ud83d\ude00 \udc00 \\ud800"}}]})",
       {{"OMB-5", "bad \xEF\xBF\xBD one", ""}, {"OMB-6", "pair \xF0\x9F\x98\x80 \xEF\xBF\xBD \\ud800", ""}}},
      {R"({"issues":[]})", {}},
      {R"({"errorMessages":["No site"],"errors":{}})", {}},
      {R"({"issues":{"key":"OMB-1"}})", {}},
      {R"([{"key":"OMB-1"}])", {}},
  };
  for (const auto& c : cases) {
    auto tasks = jira::parse_jira_issues(c.body);
    ASSERT_TRUE(tasks) << tasks.error();
    EXPECT_EQ(*tasks, c.tasks) << c.body;
  }
}

TEST(JiraIssues, AnswerThatIsNotJsonGivesTheReadersComplaintAndEveryBodyIsLogged) {
  test::OutputRecorder out(1);
  auto html = jira::parse_jira_issues("<html><body>Bad gateway</body></html>");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body: ")) << html.error();
  auto empty = jira::parse_jira_issues("");
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("error decoding response body: ")) << empty.error();
  std::string log = out.stop();
  EXPECT_NE(log.find("[Jira] Raw Response: <html><body>Bad gateway</body></html>\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[Jira] Raw Response: \n"), std::string::npos) << log;
}

TEST(JiraIssues, SearchBodyHasSortedKeys) {
  EXPECT_EQ(json::to_text(jira::search_body()),
            R"({"fields":["summary","status"],"jql":"statusCategory != Done ORDER BY updated DESC","maxResults":50})");
}

TEST(JiraIssues, CloudIdIsOnePathSegment) {
  auto hosts = published_jira();
  struct Case {
    const char* cloud_id;
    const char* url;
  } cases[] = {
      {"11223344-a1b2-3b33-c444-def123456789",
       "https://api.atlassian.com/ex/jira/11223344-a1b2-3b33-c444-def123456789/rest/api/3/myself"},
      {"../../admin?x=1#", "https://api.atlassian.com/ex/jira/..%2F..%2Fadmin%3Fx%3D1%23/rest/api/3/myself"},
      {"a b/%", "https://api.atlassian.com/ex/jira/a%20b%2F%25/rest/api/3/myself"},
      // A dot segment would be removed by the URL parser, or climb over "jira".
      {"..", "https://api.atlassian.com/ex/jira/%2E%2E/rest/api/3/myself"},
      {".", "https://api.atlassian.com/ex/jira/%2E/rest/api/3/myself"},
      {"...", "https://api.atlassian.com/ex/jira/.../rest/api/3/myself"},
  };
  for (const auto& c : cases) EXPECT_EQ(jira::site_url(hosts, c.cloud_id, "/rest/api/3/myself"), c.url);
}

TEST(JiraRecords, JsonFormsKeepTheirFieldOrder) {
  std::vector<jira::JiraTask> tasks = {{"OMB-1", "Fix \"quotes\"", "To Do"}};
  EXPECT_EQ(commands::reply::encode(tasks), R"([{"key":"OMB-1","summary":"Fix \"quotes\"","status":"To Do"}])");
  EXPECT_EQ(commands::reply::encode(jira::JiraProfile{"Zed", "https://a/48", "z@example.com"}),
            R"({"display_name":"Zed","avatar_url":"https://a/48","email":"z@example.com"})");
}

TEST(JiraLink, ClientFromTheEnvironmentWithThePlaceholderId) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> secret;
    std::string expected_id;
    std::optional<std::string> expected_secret;
  } cases[] = {
      {"jira-id", "s3cret", "jira-id", "s3cret"},
      {std::nullopt, std::nullopt, "YOUR_ATLASSIAN_CLIENT_ID", std::nullopt},
      {"", "", "", ""},                                             // set but empty: used unchanged
      {"\xff", "\xc3(", "YOUR_ATLASSIAN_CLIENT_ID", std::nullopt},  // not UTF-8: as if unset
  };
  for (const auto& c : cases) {
    ScopedEnv id("VITE_JIRA_CLIENT_ID", c.id);
    ScopedEnv secret("VITE_JIRA_CLIENT_SECRET", c.secret);
    auto client = jira::build_jira_oauth_client(published_jira());
    EXPECT_EQ(client.client_id, c.expected_id);
    EXPECT_EQ(jira::jira_client_id(), c.expected_id);
    EXPECT_EQ(client.client_secret, c.expected_secret);
    EXPECT_EQ(client.authorize_endpoint, "https://auth.atlassian.com/authorize");
    EXPECT_EQ(client.token_endpoint, "https://auth.atlassian.com/oauth/token");
    EXPECT_EQ(client.redirect_uri, "http://localhost:12345/callback");
  }
}

TEST(JiraLink, AuthorizeUrlHasTheSevenParametersAndNoAudience) {
  ScopedEnv id("VITE_JIRA_CLIENT_ID", "jira id");
  ScopedEnv secret("VITE_JIRA_CLIENT_SECRET", std::nullopt);
  auto url = jira::jira_authorize_url(jira::build_jira_oauth_client(published_jira()), "st4te", "ch4llenge");
  EXPECT_EQ(url,
            "https://auth.atlassian.com/authorize?response_type=code&client_id=jira+id&state=st4te"
            "&code_challenge=ch4llenge&code_challenge_method=S256"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback"
            "&scope=read%3Ajira-work+read%3Ajira-user+offline_access+read%3Ame");
  EXPECT_EQ(query_of(url).find("audience"), std::string::npos);
}

TEST(JiraLink, CallbacksWithoutCodeOrWithoutAFlowAreRefusedWithoutARequest) {
  jira::JiraPkceVerifier never_started;
  jira::JiraPkceVerifier started;
  started.set({"verifier", "state-1"});
  // The token endpoint would be a closed port: reaching it would give "Error Exchange Failed".
  jira::JiraHosts nowhere{"http://127.0.0.1:9", "http://127.0.0.1:9"};
  struct Case {
    jira::JiraPkceVerifier* pending;
    oauth::QueryMap query;
    oauth::CallbackAnswer::Kind kind;
    std::string body;
  } cases[] = {
      {&started, {}, oauth::CallbackAnswer::Kind::Unanswered, ""},
      {&started, {{"error", "access_denied"}, {"state", "state-1"}}, oauth::CallbackAnswer::Kind::Unanswered, ""},
      {&started, {{"code", "c"}, {"state", "state-2"}}, oauth::CallbackAnswer::Kind::Unanswered, ""},
      {&started, {{"code", "c"}}, oauth::CallbackAnswer::Kind::Unanswered, ""},
      {&never_started,
       {{"code", "c"}, {"state", "state-1"}},
       oauth::CallbackAnswer::Kind::Text,
       "Error: No PKCE Verifier found. Restart flow."},
  };
  for (const auto& c : cases) {
    auto answer = jira::handle_jira_callback(*c.pending, nowhere, {"/callback", c.query});
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_FALSE(answer.end);
  }
}

TEST(LinearBodies, ByteForByte) {
  std::string_view tasks = linear::assigned_issues_body();
  EXPECT_EQ(tasks.size(), 191u);
  EXPECT_EQ(tasks,
            "{\n        \"query\": \"query { viewer { assignedIssues(first: 50, filter: { state: { type: { nin: "
            "[\\\"completed\\\", \\\"canceled\\\"] } } }) { nodes { id identifier title state { name } } } } }\"\n"
            "    }");
  auto parsed = json::Json::parse(tasks);
  EXPECT_EQ(parsed["query"].get<std::string>().size(), 160u);
  std::string_view viewer = linear::viewer_body();
  EXPECT_EQ(viewer.size(), 51u);
  EXPECT_EQ(viewer, R"({"query": "{ viewer { id name email avatarUrl } }"})");
}

TEST(LinearAnswers, NodesMappedInOrder) {
  using T = linear::LinearTask;
  struct Case {
    const char* body;
    std::vector<T> tasks;
  } cases[] = {
      {R"({"data":{"viewer":{"assignedIssues":{"nodes":[)"
       R"({"id":"b","identifier":"ENG-9","title":"Later","state":{"name":"Todo"}},)"
       R"({"id":"a","identifier":"ENG-1","title":"Earlier","state":{"name":"In Progress"}}]}}}})",
       {{"b", "ENG-9", "Later", "Todo"}, {"a", "ENG-1", "Earlier", "In Progress"}}},
      {R"({"data":{"viewer":{"assignedIssues":{"nodes":[{"id":"c","identifier":"ENG-2","title":"No state"},)"
       R"({"id":"d","state":{"name":null}},{"id":5,"title":["x"],"state":"Done"},7]}}}})",
       {{"c", "ENG-2", "No state", "Unknown"},
        {"d", "", "", "Unknown"},
        {"", "", "", "Unknown"},
        {"", "", "", "Unknown"}}},
      {R"({"data":null,"errors":[{"message":"Authentication required"}]})", {}},
      {R"({"data":{"viewer":{"assignedIssues":{"nodes":{}}}}})", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(linear::linear_tasks_from(json::Json::parse(c.body)), c.tasks) << c.body;
}

TEST(LinearAnswers, ProfileWithAndWithoutAvatar) {
  auto full = linear::linear_profile_from(json::Json::parse(
      R"({"data":{"viewer":{"id":"u1","name":"Lin","email":"lin@example.com","avatarUrl":"https://a/l.png"}}})"));
  EXPECT_EQ(commands::reply::encode(full),
            R"({"id":"u1","name":"Lin","email":"lin@example.com","avatar_url":"https://a/l.png"})");
  auto bare = linear::linear_profile_from(json::Json::parse(R"({"data":{"viewer":{"id":"u2","avatarUrl":null}}})"));
  EXPECT_EQ(commands::reply::encode(bare), R"({"id":"u2","name":"","email":"","avatar_url":null})");
  auto none = linear::linear_profile_from(json::Json::parse(R"({"errors":[]})"));
  EXPECT_EQ(commands::reply::encode(none), R"({"id":"","name":"","email":"","avatar_url":null})");
  std::vector<linear::LinearTask> tasks = {{"i", "ENG-1", "T", "Todo"}};
  EXPECT_EQ(commands::reply::encode(tasks), R"([{"id":"i","identifier":"ENG-1","title":"T","state":"Todo"}])");
}

TEST(TrackerCommands, AreInTheTable) {
  for (const char* name :
       {"fetch_jira_tasks", "fetch_jira_profile", "start_jira_oauth", "fetch_linear_tasks", "fetch_linear_profile"}) {
    EXPECT_NE(commands::command_table().find(name), nullptr) << name;
  }
}
