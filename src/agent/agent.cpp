// Agent creation and the settings and monitoring commands.
#include "agent/agent.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/account.hpp"
#include "store/damage.hpp"
#include "store/integrity.hpp"
#include "store/location.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"
#include "sync/sync_thread.hpp"

namespace ombrelith::agent {

AgentConfig default_config() {
  AgentConfig c;
  c.dev_name = platform::account_display_name();
  if (!c.dev_name) c.dev_name = platform::account_login_name();
  if (!c.dev_name) c.dev_name = "Unknown";
  c.capture_interval = kDefaultCaptureIntervalMs;
  c.vision_model = kDefaultVisionModel;
  c.gpu_layers = kDefaultGpuLayers;
  return c;
}

OmbrelithAgent create_agent(sync::CloudSyncService& cloud_sync) {
  OmbrelithAgent agent;
  agent.db_path = store::agent_store_path();
  store::create_store_folder(agent.db_path);
  agent.config = default_config();
  // Before anything writes: a damaged store is only read from, never written to.
  if (auto damage = store::find_store_damage(agent.db_path)) {
    agent.store_damage = store::damage_message(agent.db_path, *damage);
    log::info("Agent", "{}", *agent.store_damage);
  } else {
    store::prepare_store(agent.db_path);
  }

  store::StoredSettings stored = store::read_settings(agent.db_path);
  if (stored.dev_name) agent.config.dev_name = std::move(stored.dev_name);
  if (stored.vision_model) agent.config.vision_model = std::move(stored.vision_model);
  if (stored.gpu_layers)
    if (auto layers = parse_gpu_layers(*stored.gpu_layers)) agent.config.gpu_layers = *layers;

  // The store's cloud-sync thread, with its own copy of db_path; a store whose thread already runs
  // keeps that one, so its reports are never synced by two threads.
  // (A sync run marks rows synced: a damaged store gets no thread.)
  if (agent.store_damage) return agent;
  if (auto started = cloud_sync.start_thread(agent.db_path); !started)
    log::info("Agent", "Could not start the cloud-sync thread: {}", started.error());
  return agent;
}

Result<bool> initialize_agent(AgentSlot& slot, sync::CloudSyncService& cloud_sync) {
  OmbrelithAgent agent = create_agent(cloud_sync);  // outside the lock
  std::optional<std::string> damage = agent.store_damage;
  std::lock_guard lock(slot.mutex);
  slot.agent = std::move(agent);
  if (damage) return fail(std::move(*damage));
  return true;
}

AgentConfig get_config(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.agent ? slot.agent->config : AgentConfig{};
}

Result<bool> update_config(AgentSlot& slot, AgentConfig config) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) {
    log::info("Agent", "Settings not saved: Agent not initialized");
    return fail("Agent not initialized");
  }
  slot.agent->config = std::move(config);
  if (slot.agent->store_damage) {
    log::info("Agent", "Settings not saved: the store is damaged");
    return fail(*slot.agent->store_damage);
  }
  const AgentConfig& c = slot.agent->config;
  store::StoredSettings settings{c.dev_name, c.vision_model, std::nullopt};
  if (c.gpu_layers) settings.gpu_layers = std::to_string(*c.gpu_layers);
  if (auto stored = store::write_settings(slot.agent->db_path, settings); !stored) {
    log::info("Agent", "Settings not saved: {}", stored.error());
    return fail(std::move(stored.error()));
  }
  return true;
}

json::Json get_status(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  bool running = slot.agent && slot.agent->is_running;
  std::uint32_t sent = slot.agent ? slot.agent->reports_sent : 0;
  return json::Json{{"isRunning", running}, {"reportsSent", sent}};
}

namespace {

void set_running(AgentSlot& slot, bool running) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return;
  slot.agent->is_running = running;
  slot.agent->last_report_at.reset();
  slot.agent->uncounted = {};
}

}  // namespace

bool start_monitoring(AgentSlot& slot) {
  set_running(slot, true);
  return true;
}

bool stop_monitoring(AgentSlot& slot) {
  set_running(slot, false);
  return true;
}

}  // namespace ombrelith::agent
