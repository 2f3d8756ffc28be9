// Saving and listing activity reports.
#include "agent/reports.hpp"

#include "core/local_time.hpp"
#include "core/store.hpp"

namespace ombrelith::agent {
namespace {

constexpr const char* kInsert =
    "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds) VALUES (?, ?, ?, ?)";
constexpr const char* kSelectRecent =
    "SELECT id, description, activity_type, synced, created_at FROM reports ORDER BY id DESC LIMIT ?";

std::optional<std::int64_t> insert_report(const std::filesystem::path& db_path, const std::string& description,
                                          const std::string& activity_type,
                                          const std::optional<std::string>& jira_ticket) {
  auto db = store::Connection::open(db_path);
  if (!db) return std::nullopt;
  auto stmt = db->prepare(kInsert);
  if (!stmt || !stmt->bind(1, std::string_view(description)) || !stmt->bind(2, std::string_view(activity_type)) ||
      !stmt->bind(3, jira_ticket) || !stmt->bind(4, kReportDurationSeconds) || !stmt->run())
    return std::nullopt;
  return db->last_insert_rowid();
}

}  // namespace

void to_json(json::Ordered& j, const ActivityReport& r) {
  j = json::Ordered::object();
  j["id"] = json::or_null(r.id);
  j["timestamp"] = r.timestamp;
  j["description"] = r.description;
  j["activity_type"] = r.activity_type;
  j["synced"] = r.synced;
}

ActivityReport save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                             std::optional<std::string> jira_ticket) {
  std::lock_guard lock(slot.mutex);
  std::optional<std::int64_t> id;
  if (slot.agent) {
    // Counted before the store is touched: the count includes saves the store does not take.
    slot.agent->reports_sent += 1;
    id = insert_report(slot.agent->db_path, description, activity_type, jira_ticket);
  }
  return ActivityReport{id, local_time::now_datetime(), std::move(description), std::move(activity_type), false};
}

std::vector<ActivityReport> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit) {
  std::lock_guard lock(slot.mutex);
  std::vector<ActivityReport> out;
  if (!slot.agent) return out;
  auto db = store::Connection::open(slot.agent->db_path);
  if (!db) return out;
  auto stmt = db->prepare(kSelectRecent);
  if (!stmt || !stmt->bind(1, static_cast<std::int64_t>(limit.value_or(kDefaultLogLimit)))) return out;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto description = stmt->text(1);
    auto activity_type = stmt->text(2);
    auto created_at = stmt->text(4);
    if (!description || !activity_type || !created_at) continue;
    out.push_back(ActivityReport{stmt->integer(0), std::move(*created_at), std::move(*description),
                                 std::move(*activity_type), stmt->integer32(3) == 1});
  }
  return out;
}

}  // namespace ombrelith::agent
