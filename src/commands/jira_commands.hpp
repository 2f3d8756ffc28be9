// The Jira command adapters: the build's hosts, and for the Jira-only link its pending verifier and
// the callback listener.
#pragma once

#include <string>
#include <vector>

#include "commands/app.hpp"
#include "core/result.hpp"
#include "jira/issues.hpp"
#include "jira/profile.hpp"

namespace ombrelith::commands {

Result<std::vector<jira::JiraTask>> fetch_jira_tasks();
Result<jira::JiraProfile> fetch_jira_profile();
Result<std::string> start_jira_oauth(App& app);

}  // namespace ombrelith::commands
