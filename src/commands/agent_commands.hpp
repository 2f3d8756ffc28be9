// The agent's command adapter: creating the agent hands it the application's cloud-sync service.
#pragma once

#include "commands/app.hpp"
#include "core/result.hpp"

namespace ombrelith::commands {

Result<bool> initialize_agent(App& app);

}  // namespace ombrelith::commands
