// The agent object and the slot that holds it. `OmbrelithAgent` is the agent itself: its settings,
// the store path, the monitoring flag and the count of reports saved since it was created.
// `AgentSlot` is the lock around the optional agent that the application keeps from start-up: empty
// until the page's first initialize_agent, which puts a new agent into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "agent/agent_config.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::sync {
class CloudSyncService;
}

namespace ombrelith::agent {

struct OmbrelithAgent {
  AgentConfig config;
  std::filesystem::path db_path;
  std::uint32_t reports_sent = 0;
  bool is_running = false;
  // Set when the integrity check at creation found the store damaged: the message the user gets,
  // and the reason nothing more is written to the store.
  std::optional<std::string> store_damage;
  // The time the reports of this monitoring run stand for. A report counts the time since the
  // previous one, at most one capture interval (the first of a run: one interval); the part of a
  // second that a report's whole seconds left out is carried into the next. Starting and stopping
  // monitoring begin a new run.
  std::optional<std::chrono::steady_clock::time_point> last_report_at;
  std::chrono::steady_clock::duration uncounted{};
};

// The shell's managed state: empty until the first initialize_agent, never emptied again.
struct AgentSlot {
  std::mutex mutex;
  std::optional<OmbrelithAgent> agent;
};

// Checks the store's integrity, prepares it (folder, schema, migrations), loads the stored settings
// over their defaults, has `cloud_sync` start the store's sync thread (unless it runs already) and
// returns the new agent. A damaged store is neither prepared nor synced: the agent carries the
// finding in `store_damage`. Never fails.
OmbrelithAgent create_agent(sync::CloudSyncService& cloud_sync);

// The settings defaults, devName from the account.
AgentConfig default_config();

// Commands.
// Puts a new agent into the slot; fails (with the agent in place) when its store is damaged.
Result<bool> initialize_agent(AgentSlot& slot, sync::CloudSyncService& cloud_sync);
AgentConfig get_config(AgentSlot& slot);
// Replaces the settings and stores three of them; fails with the store's message (and logs it)
// when they were not stored, and with "Agent not initialized" without an agent.
Result<bool> update_config(AgentSlot& slot, AgentConfig config);
json::Json get_status(AgentSlot& slot);  // {"isRunning": bool, "reportsSent": n}
bool start_monitoring(AgentSlot& slot);
bool stop_monitoring(AgentSlot& slot);

}  // namespace ombrelith::agent
