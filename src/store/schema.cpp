// Schema and migrations.
#include "store/schema.hpp"

#include "store/connection.hpp"

namespace ombrelith::store {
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
// Lets the cloud sync find the few unsynced rows without reading every synced one.
constexpr const char* kUnsyncedIndex = "CREATE INDEX IF NOT EXISTS reports_unsynced ON reports (id) WHERE synced = 0";
// The account (the hosted-backend user, else the signed-in user) and the active team a report was
// recorded under; both null on rows saved before they were kept, and while nobody was signed in.
constexpr const char* kAddUserColumn = "ALTER TABLE reports ADD COLUMN user_id TEXT";
constexpr const char* kAddTeamColumn = "ALTER TABLE reports ADD COLUMN team_id TEXT";
// A work session stored before it is sent, so that an upload whose answer was lost is asked after
// instead of sent twice; a report in flight names its upload.
constexpr const char* kPendingUploads =
    "CREATE TABLE IF NOT EXISTS pending_uploads (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    user_id TEXT NOT NULL,\n"
    "    created_at TEXT NOT NULL,\n"
    "    body TEXT NOT NULL\n"
    ")";
constexpr const char* kAddPendingColumn = "ALTER TABLE reports ADD COLUMN pending_upload INTEGER";

}  // namespace

void prepare_store(const std::filesystem::path& db_path) {
  auto db = Connection::open(db_path);
  if (!db) return;
  // Each step is independent: the migrations fail harmlessly once their columns exist.
  (void)db->exec(kSchema);
  (void)db->exec(kAddTicketColumn);
  (void)db->exec(kAddDurationColumn);
  (void)db->exec(kCreatedAtIndex);
  (void)db->exec(kUnsyncedIndex);
  (void)db->exec(kAddUserColumn);
  (void)db->exec(kAddTeamColumn);
  (void)db->exec(kPendingUploads);
  (void)db->exec(kAddPendingColumn);
}

bool has_owner_column(Connection& db) {
  auto stmt = db.prepare("SELECT 1 FROM pragma_table_info('reports') WHERE name = 'user_id'");
  if (!stmt) return false;
  auto row = stmt->step();
  return row && *row;
}

}  // namespace ombrelith::store
