// The Jira command adapters.
#include "commands/jira_commands.hpp"

#include "commands/app_state.hpp"
#include "jira/oauth_link.hpp"

namespace ombrelith::commands {

Result<std::vector<jira::JiraTask>> fetch_jira_tasks() { return jira::fetch_jira_tasks(jira::JiraHosts::built_in()); }

Result<jira::JiraProfile> fetch_jira_profile() { return jira::fetch_jira_profile(jira::JiraHosts::built_in()); }

Result<std::string> start_jira_oauth(App& app) {
  return jira::start_jira_oauth(app.state.jira_pkce, app.state.callback_listener, jira::JiraHosts::built_in());
}

}  // namespace ombrelith::commands
