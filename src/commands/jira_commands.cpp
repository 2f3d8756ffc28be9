// The Jira commands: the open issues, the profile, and the Jira-only link.
#include "agent/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"
#include "jira/issues.hpp"
#include "jira/oauth_link.hpp"
#include "jira/profile.hpp"

namespace ombrelith::commands {

void add_jira_commands(CommandTable& t) {
  t.add("fetch_jira_tasks", Runs::Serial, [] { return jira::fetch_jira_tasks(jira::JiraHosts::built_in()); });
  t.add("fetch_jira_profile", Runs::Serial, [] { return jira::fetch_jira_profile(jira::JiraHosts::built_in()); });
  t.add(
      "start_jira_oauth", Runs::Serial,
      [](App& app) {
        return jira::start_jira_oauth(app.state.jira_pkce, app.state.callback_listener, jira::JiraHosts::built_in());
      },
      arg::AppHandle{});
}

}  // namespace ombrelith::commands
