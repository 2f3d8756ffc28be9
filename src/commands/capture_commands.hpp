// The capture command adapters: both use the application's display connection.
#pragma once

#include <optional>
#include <string>

#include "agent/capture_cycle.hpp"
#include "capture/screenshot.hpp"
#include "commands/app.hpp"
#include "core/result.hpp"

namespace ombrelith::commands {

Result<agent::ContextSnapshot> capture_context_snapshot(App& app, const std::optional<std::string>& user_task,
                                                        const std::optional<std::string>& jira_ticket);
Result<capture::ScreenCapture> capture_screen_command(App& app);

}  // namespace ombrelith::commands
