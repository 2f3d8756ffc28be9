// Saving and listing activity reports.
#include "store/reports.hpp"

#include "core/json.hpp"
#include "store/connection.hpp"
#include "store/schema.hpp"

namespace ombrelith::store {
namespace {

constexpr const char* kInsert =
    "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds, user_id, team_id) "
    "VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char* kSelectRecent =
    "SELECT id, description, activity_type, synced, created_at FROM reports "
    "WHERE user_id IS NULL OR user_id = ?2 ORDER BY id DESC LIMIT ?1";
// A store that was never migrated (a damaged one is not): none of its reports has an owner.
constexpr const char* kSelectRecentUnowned =
    "SELECT id, description, activity_type, synced, created_at FROM reports ORDER BY id DESC LIMIT ?1";

}  // namespace

Result<std::int64_t> insert_report(const std::filesystem::path& db_path, const std::string& description,
                                   const std::string& activity_type, const std::optional<std::string>& jira_ticket,
                                   std::int32_t duration_seconds, const ReportOwner& owner) {
  auto db = Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  auto stmt = db->prepare(kInsert);
  if (!stmt) return fail(std::move(stmt.error()));
  Result<void> done = stmt->bind(1, std::string_view(description));
  if (done) done = stmt->bind(2, std::string_view(activity_type));
  if (done) done = stmt->bind(3, jira_ticket);
  if (done) done = stmt->bind(4, static_cast<std::int64_t>(duration_seconds));
  if (done) done = stmt->bind(5, owner.user_id);
  if (done) done = stmt->bind(6, owner.team_id);
  if (done) done = stmt->run();
  if (!done) return fail(std::move(done.error()));
  return db->last_insert_rowid();
}

void to_json(json::Ordered& j, const ActivityReport& r) {
  j = json::Ordered::object();
  j["id"] = json::or_null(r.id);
  j["timestamp"] = r.timestamp;
  j["description"] = r.description;
  j["activity_type"] = r.activity_type;
  j["synced"] = r.synced;
}

Result<std::vector<ActivityReport>> recent_reports(const std::filesystem::path& db_path, std::uint32_t limit,
                                                   const std::optional<std::string>& viewer) {
  std::vector<ActivityReport> out;
  auto db = Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  auto stmt = db->prepare(kSelectRecent);
  bool owned = stmt.has_value();
  if (!owned && !has_owner_column(*db)) stmt = db->prepare(kSelectRecentUnowned);
  if (!stmt || !stmt->bind(1, static_cast<std::int64_t>(limit)) || (owned && !stmt->bind(2, viewer))) {
    // A store that could not be read fails; a store without the table yet has no reports.
    if (auto healthy = db->healthy(); !healthy) return fail(std::move(healthy.error()));
    return out;
  }
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    auto description = stmt->text(1);
    auto activity_type = stmt->text(2);
    auto created_at = stmt->text(4);
    if (!description || !activity_type || !created_at) continue;
    out.push_back(ActivityReport{stmt->integer(0), std::move(*created_at), std::move(*description),
                                 std::move(*activity_type), stmt->integer32(3) == 1});
  }
  return out;
}

}  // namespace ombrelith::store
