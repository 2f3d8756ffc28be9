// The Jira issue search.
#include "jira/issues.hpp"

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "jira/site_request.hpp"
#include "jira/tokens.hpp"
#include "store/location.hpp"

namespace ombrelith::jira {
namespace {

constexpr std::string_view kSearchPath = "/rest/api/3/search/jql";

// The string at `path`, or empty text.
std::string text_at(const json::Json& value, std::initializer_list<std::string_view> path) {
  const std::string* text = json::string_at(value, path);
  return text != nullptr ? *text : std::string();
}

}  // namespace

void to_json(json::Ordered& j, const JiraTask& task) {
  j = json::Ordered{{"key", task.key}, {"summary", task.summary}, {"status", task.status}};
}

json::Json search_body() {
  return json::Json{{"jql", "statusCategory != Done ORDER BY updated DESC"},
                    {"maxResults", 50},
                    {"fields", json::Json::array({"summary", "status"})}};
}

Result<std::vector<JiraTask>> parse_jira_issues(std::string_view body) {
  log::info("Jira", "Raw Response: {}", body);
  auto answer = http::parse_body(body);
  if (!answer) return fail(std::move(answer.error()));
  std::vector<JiraTask> tasks;
  auto issues = answer->is_object() ? answer->find("issues") : answer->end();
  if (!answer->is_object() || issues == answer->end() || !issues->is_array()) return tasks;
  tasks.reserve(issues->size());
  for (const auto& issue : *issues) {
    // The key is the entry's value in the selector; an empty one would stand for "no ticket".
    std::string key = text_at(issue, {"key"});
    if (key.empty()) continue;
    tasks.push_back(
        JiraTask{std::move(key), text_at(issue, {"fields", "summary"}), text_at(issue, {"fields", "status", "name"})});
  }
  return tasks;
}

Result<std::vector<JiraTask>> fetch_jira_tasks(const JiraHosts& hosts) {
  auto token = get_valid_jira_token(hosts);
  if (!token) return fail(std::move(token.error()));
  std::string url;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    auto cloud_id = read_cloud_id(*db);
    if (!cloud_id) return fail(std::move(cloud_id.error()));
    url = site_url(hosts, *cloud_id, kSearchPath);
  }

  const json::Json body = search_body();
  auto sent = send_to_site_refreshing(hosts, url, *token, &body, [](const http::Response& first) {
    log::info("Jira", "Fetch Status: {}", http::status_text(first.status));
    if (first.status == 401) log::line("Jira", "Got 401, attempting token refresh...");
  });
  if (!sent) return fail(std::move(sent.error()));
  if (sent->refreshed && !sent->response.success())
    return fail(fmt::format("Jira API failed after refresh: {}", http::status_text(sent->response.status)));
  return parse_jira_issues(sent->response.body);
}

}  // namespace ombrelith::jira
