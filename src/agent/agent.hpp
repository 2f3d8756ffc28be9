// The agent object and the slot that holds it. `OmbrelithAgent` is the agent itself: its settings,
// the store path, the monitoring flag and the count of reports saved since it was created.
// `AgentSlot` is the lock around the optional agent that the application keeps from start-up: empty
// until the page's first initialize_agent, which puts a new agent into it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>

#include "agent/agent_config.hpp"
#include "core/json.hpp"

namespace ombrelith::sync {
class CloudSyncService;
}

namespace ombrelith::agent {

struct OmbrelithAgent {
  AgentConfig config;
  std::filesystem::path db_path;
  std::uint32_t reports_sent = 0;
  bool is_running = false;
};

// The shell's managed state: empty until the first initialize_agent, never emptied again.
struct AgentSlot {
  std::mutex mutex;
  std::optional<OmbrelithAgent> agent;
};

// Prepares the store (folder, schema, migrations), loads the stored settings over their defaults,
// has `cloud_sync` start the store's sync thread (unless it runs already) and returns the new agent.
// Never fails.
OmbrelithAgent create_agent(sync::CloudSyncService& cloud_sync);

// The settings defaults, devName from the account.
AgentConfig default_config();

// Commands.
bool initialize_agent(AgentSlot& slot, sync::CloudSyncService& cloud_sync);
AgentConfig get_config(AgentSlot& slot);
bool update_config(AgentSlot& slot, AgentConfig config);
json::Json get_status(AgentSlot& slot);  // {"isRunning": bool, "reportsSent": n}
bool start_monitoring(AgentSlot& slot);
bool stop_monitoring(AgentSlot& slot);

}  // namespace ombrelith::agent
