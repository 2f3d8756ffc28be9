// Agent creation and the settings and monitoring commands.
#include "agent/agent.hpp"

#include "core/log.hpp"
#include "platform/account.hpp"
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
  store::prepare_store(agent.db_path);

  store::StoredSettings stored = store::read_settings(agent.db_path);
  if (stored.dev_name) agent.config.dev_name = std::move(stored.dev_name);
  if (stored.vision_model) agent.config.vision_model = std::move(stored.vision_model);
  if (stored.gpu_layers)
    if (auto layers = parse_gpu_layers(*stored.gpu_layers)) agent.config.gpu_layers = *layers;

  // The store's cloud-sync thread, with its own copy of db_path; a store whose thread already runs
  // keeps that one, so its reports are never synced by two threads.
  if (auto started = cloud_sync.start_thread(agent.db_path); !started)
    log::info("Agent", "Could not start the cloud-sync thread: {}", started.error());
  return agent;
}

bool initialize_agent(AgentSlot& slot, sync::CloudSyncService& cloud_sync) {
  OmbrelithAgent agent = create_agent(cloud_sync);  // outside the lock
  std::lock_guard lock(slot.mutex);
  slot.agent = std::move(agent);
  return true;
}

AgentConfig get_config(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.agent ? slot.agent->config : AgentConfig{};
}

bool update_config(AgentSlot& slot, AgentConfig config) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return true;
  slot.agent->config = std::move(config);
  const AgentConfig& c = slot.agent->config;
  store::StoredSettings settings{c.dev_name, c.vision_model, std::nullopt};
  if (c.gpu_layers) settings.gpu_layers = std::to_string(*c.gpu_layers);
  store::write_settings(slot.agent->db_path, settings);
  return true;
}

json::Json get_status(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  bool running = slot.agent && slot.agent->is_running;
  std::uint32_t sent = slot.agent ? slot.agent->reports_sent : 0;
  return json::Json{{"isRunning", running}, {"reportsSent", sent}};
}

bool start_monitoring(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.agent) slot.agent->is_running = true;
  return true;
}

bool stop_monitoring(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (slot.agent) slot.agent->is_running = false;
  return true;
}

}  // namespace ombrelith::agent
