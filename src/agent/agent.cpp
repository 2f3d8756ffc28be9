// Agent creation and the settings and monitoring commands.
#include "agent/agent.hpp"

#include "platform/account.hpp"
#include "store/location.hpp"
#include "store/schema.hpp"
#include "store/settings.hpp"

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

OmbrelithAgent create_agent() {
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

  // The cloud-sync thread, owning its own copy of db_path, starts here.
  return agent;
}

bool initialize_agent(AgentSlot& slot) {
  OmbrelithAgent agent = create_agent();  // outside the lock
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
