// The signed-in Linear user's open issues: up to 50 assigned issues whose workflow state is neither
// completed nor canceled, in Linear's order, and the fetch_linear_tasks command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "linear/linear_api.hpp"

namespace ombrelith::linear {

struct LinearTask {
  std::string id;
  std::string identifier;
  std::string title;
  std::string state;

  bool operator==(const LinearTask&) const = default;
};

void to_json(json::Ordered& j, const LinearTask& task);

// The request body, 191 bytes, laid out as Linear's clients send it.
std::string_view assigned_issues_body();

// data.viewer.assignedIssues.nodes mapped in order (missing texts empty, a missing state name
// "Unknown"); no such array gives no tasks. `errors` is not read.
std::vector<LinearTask> linear_tasks_from(const json::Json& answer);

// Command.
Result<std::vector<LinearTask>> fetch_linear_tasks(const LinearApi& api);

}  // namespace ombrelith::linear
