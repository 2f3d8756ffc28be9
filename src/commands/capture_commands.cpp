// The capture command adapters.
#include "commands/capture_commands.hpp"

#include "commands/app_state.hpp"

namespace ombrelith::commands {

Result<agent::ContextSnapshot> capture_context_snapshot(App& app, const std::optional<std::string>& user_task,
                                                        const std::optional<std::string>& jira_ticket) {
  return agent::capture_context_snapshot(app.state.screen, user_task, jira_ticket);
}

Result<capture::ScreenCapture> capture_screen_command(App& app) {
  return capture::capture_screen_command(app.state.screen);
}

}  // namespace ombrelith::commands
