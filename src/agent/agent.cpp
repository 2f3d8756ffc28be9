// Agent creation, the store schema and the settings commands.
#include "agent/agent.hpp"

#include <fmt/format.h>

#include "core/store.hpp"
#include "core/store_location.hpp"
#include "platform/account.hpp"

namespace ombrelith::agent {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS config (key TEXT PRIMARY KEY, value TEXT);\n"
    "CREATE TABLE IF NOT EXISTS reports (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    description TEXT,\n"
    "    activity_type TEXT,\n"
    "    synced INTEGER DEFAULT 0,\n"
    "    created_at TEXT DEFAULT CURRENT_TIMESTAMP\n"
    ");";
constexpr const char* kAddTicketColumn = "ALTER TABLE reports ADD COLUMN jira_ticket_id TEXT";
constexpr const char* kAddDurationColumn = "ALTER TABLE reports ADD COLUMN duration_seconds INTEGER DEFAULT 30";
// Lets today's history read one day's rows through a range instead of scanning the whole table.
constexpr const char* kCreatedAtIndex = "CREATE INDEX IF NOT EXISTS reports_created_at ON reports (created_at)";

constexpr const char* kReadSetting = "SELECT value FROM config WHERE key = ?";
constexpr const char* kReadGpuLayers = "SELECT value FROM config WHERE key = 'gpu_layers'";
constexpr const char* kWriteSetting = "INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)";

// The first row's value as text; nothing for no row, NULL, non-text or any failure.
std::optional<std::string> read_value(store::Connection& db, const char* sql, const char* key) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  if (key != nullptr && !stmt->bind(1, std::string_view(key))) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

void write_value(store::Connection& db, const char* key, const std::string& value) {
  auto stmt = db.prepare(kWriteSetting);
  if (!stmt) return;
  if (!stmt->bind(1, std::string_view(key)) || !stmt->bind(2, std::string_view(value))) return;
  (void)stmt->run();
}

}  // namespace

void prepare_store(const std::filesystem::path& db_path) {
  auto db = store::Connection::open(db_path);
  if (!db) return;
  // Each step is independent: the migrations fail harmlessly once their columns exist.
  (void)db->exec(kSchema);
  (void)db->exec(kAddTicketColumn);
  (void)db->exec(kAddDurationColumn);
  (void)db->exec(kCreatedAtIndex);
}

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
  prepare_store(agent.db_path);

  if (auto db = store::Connection::open(agent.db_path)) {
    if (auto v = read_value(*db, kReadSetting, "dev_name")) agent.config.dev_name = std::move(*v);
    if (auto v = read_value(*db, kReadSetting, "vision_model")) agent.config.vision_model = std::move(*v);
    if (auto v = read_value(*db, kReadGpuLayers, nullptr))
      if (auto layers = parse_gpu_layers(*v)) agent.config.gpu_layers = *layers;
  }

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
  auto db = store::Connection::open(slot.agent->db_path);
  if (!db) return true;
  if (c.dev_name) write_value(*db, "dev_name", *c.dev_name);
  if (c.vision_model) write_value(*db, "vision_model", *c.vision_model);
  if (c.gpu_layers) write_value(*db, "gpu_layers", std::to_string(*c.gpu_layers));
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
