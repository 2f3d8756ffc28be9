// Linear's assigned issues.
#include "linear/issues.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "linear/graphql.hpp"
#include "linear/token.hpp"

namespace ombrelith::linear {

void to_json(json::Ordered& j, const LinearTask& task) {
  j = json::Ordered{{"id", task.id}, {"identifier", task.identifier}, {"title", task.title}, {"state", task.state}};
}

std::string_view assigned_issues_body() {
  return "{\n        \"query\": \"query { viewer { assignedIssues(first: 50, filter: { state: { type: { nin: "
         "[\\\"completed\\\", \\\"canceled\\\"] } } }) { nodes { id identifier title state { name } } } } }\"\n    }";
}

std::vector<LinearTask> linear_tasks_from(const json::Json& answer) {
  std::vector<LinearTask> tasks;
  const json::Json* viewer = viewer_of(answer);
  if (viewer == nullptr || !viewer->is_object()) return tasks;
  auto issues = viewer->find("assignedIssues");
  if (issues == viewer->end() || !issues->is_object()) return tasks;
  auto nodes = issues->find("nodes");
  if (nodes == issues->end() || !nodes->is_array()) return tasks;
  tasks.reserve(nodes->size());
  for (const auto& node : *nodes) {
    std::string state = "Unknown";
    if (node.is_object()) {
      if (auto s = node.find("state"); s != node.end()) state = json::string_member(*s, "name").value_or("Unknown");
    }
    tasks.push_back(LinearTask{json::string_member(node, "id").value_or(""),
                               json::string_member(node, "identifier").value_or(""),
                               json::string_member(node, "title").value_or(""), std::move(state)});
  }
  return tasks;
}

Result<std::vector<LinearTask>> fetch_linear_tasks(const LinearApi& api) {
  auto token = get_linear_token();
  if (!token) return fail(std::move(token.error()));
  auto answer = post_graphql(api, *token, assigned_issues_body());
  if (!answer) return fail(std::move(answer.error()));
  std::vector<LinearTask> tasks = linear_tasks_from(*answer);
  log::info("Linear", "Fetched {} issues", tasks.size());
  return tasks;
}

}  // namespace ombrelith::linear
