// The user's open Jira issues: the search request (every issue not in the Done category, newest
// update first, the first 50), its answer read into tasks, and the fetch_jira_tasks command with
// one refresh and one repeat after a 401.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "jira/jira_hosts.hpp"

namespace ombrelith::jira {

struct JiraTask {
  std::string key;
  std::string summary;
  std::string status;

  bool operator==(const JiraTask&) const = default;
};

void to_json(json::Ordered& j, const JiraTask& task);

// {"fields":["summary","status"],"jql":"statusCategory != Done ORDER BY updated DESC","maxResults":50}
json::Json search_body();

// Logs the whole answer, then one task per element of `issues` in order (an absent or non-text
// member gives empty text); no `issues` array gives no tasks; a body that is not JSON gives the
// reader's complaint.
Result<std::vector<JiraTask>> parse_jira_issues(std::string_view body);

// Command.
Result<std::vector<JiraTask>> fetch_jira_tasks(const JiraHosts& hosts);

}  // namespace ombrelith::jira
