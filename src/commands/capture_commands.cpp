// The capture commands: the capture cycle (asynchronous) and the screen capture alone.
#include "agent/app_state.hpp"
#include "agent/capture_cycle.hpp"
#include "capture/screenshot.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"

namespace ombrelith::commands {

void add_capture_commands(CommandTable& t) {
  t.add(
      "capture_context_snapshot", Runs::Async,
      [](App& app, const std::optional<std::string>& user_task, const std::optional<std::string>& jira_ticket) {
        return agent::capture_context_snapshot(app.state, user_task, jira_ticket);
      },
      arg::AppHandle{}, arg::OptText{"userTask"}, arg::OptText{"jiraTicket"});
  t.add(
      "capture_screen_command", Runs::Serial,
      [](App& app) { return capture::capture_screen_command(app.state.screen); }, arg::AppHandle{});
}

}  // namespace ombrelith::commands
