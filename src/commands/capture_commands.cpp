// The capture command adapters.
#include "commands/capture_commands.hpp"

#include <utility>

#include "commands/app_state.hpp"

namespace ombrelith::commands {

Result<agent::ContextSnapshot> capture_context_snapshot(App& app, std::optional<std::string> user_task,
                                                        std::optional<std::string> jira_ticket) {
  return agent::capture_context_snapshot(app.state.screen, std::move(user_task), std::move(jira_ticket));
}

Result<capture::ScreenCapture> capture_screen_command(App& app) {
  return capture::capture_screen_command(app.state.screen);
}

}  // namespace ombrelith::commands
