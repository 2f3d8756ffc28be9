// The agent's command adapter.
#include "commands/agent_commands.hpp"

#include "agent/agent.hpp"
#include "commands/app_state.hpp"

namespace ombrelith::commands {

Result<bool> initialize_agent(App& app) { return agent::initialize_agent(app.state.slot, app.state.cloud_sync); }

}  // namespace ombrelith::commands
