// The agent's store: creation, migrations, settings, reports and today's history, on real SQLite
// files under a temporary home.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <ctime>
#include <future>
#include <set>
#include <thread>

#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "store/connection.hpp"
#include "store/history.hpp"
#include "store/reports.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace ombrelith::agent;
using store::ActivityReport;

namespace {

// The sync threads of the agents made here: each waits its 600 seconds, so none runs in these runs.
sync::CloudSyncService sync_threads;

// Runs SQL directly on the store file, as another program would.
void sql(const std::filesystem::path& db, const std::string& text) {
  auto c = store::Connection::open(db);
  ASSERT_TRUE(c) << c.error();
  auto r = c->exec(text);
  ASSERT_TRUE(r) << text << ": " << r.error();
}

std::optional<std::string> config_value(const std::filesystem::path& db, const char* key) {
  auto c = store::Connection::open(db);
  auto s = c->prepare("SELECT value FROM config WHERE key = ?");
  (void)s->bind(1, std::string_view(key));
  if (!*s->step()) return std::nullopt;
  return s->text(0).value_or("<not text>");
}

std::set<std::string> report_columns(const std::filesystem::path& db) {
  std::set<std::string> out;
  auto c = store::Connection::open(db);
  auto s = c->prepare("SELECT name FROM pragma_table_info('reports')");
  while (*s->step()) out.insert(*s->text(0));
  return out;
}

std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Sets TZ for the scope and tells the C library.
struct ScopedTz {
  test::ScopedEnv env;
  explicit ScopedTz(const char* tz) : env("TZ", tz) { tzset(); }
  ~ScopedTz() {}
};

}  // namespace

TEST(AgentStore, FirstRunCreatesPrivateStoreWithSchemaAndDefaults) {
  test::TempHome home;
  AgentSlot slot;
  ASSERT_TRUE(initialize_agent(slot, sync_threads));
  ASSERT_TRUE(std::filesystem::exists(home.store_file()));
  struct stat st {};
  ASSERT_EQ(stat(home.store_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(home.store_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(report_columns(home.store_file()),
            (std::set<std::string>{"id", "description", "activity_type", "synced", "created_at", "jira_ticket_id",
                                   "duration_seconds", "user_id", "team_id", "pending_upload"}));
  AgentConfig c = get_config(slot);
  ASSERT_TRUE(c.dev_name);
  EXPECT_FALSE(c.dev_name->empty());
  EXPECT_EQ(c.capture_interval, 60000u);
  EXPECT_EQ(c.vision_model, "Qwen/Qwen3-VL-2B-Instruct");
  EXPECT_EQ(c.gpu_layers, 16);
  EXPECT_EQ(slot.agent->db_path, home.store_file());
  // A second creation runs the migrations again harmlessly and keeps the data.
  sql(home.store_file(), "INSERT INTO reports (description, activity_type) VALUES ('a', 'Coding')");
  ASSERT_TRUE(initialize_agent(slot, sync_threads));
  auto log = get_activity_log(slot, std::nullopt);
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 1u);
}

TEST(AgentStore, MigratesStoreMadeBeforeTheNewColumns) {
  test::TempHome home;
  std::filesystem::create_directories(home.store_dir());
  sql(home.store_file(),
      "CREATE TABLE config (key TEXT PRIMARY KEY, value TEXT);"
      "CREATE TABLE reports (id INTEGER PRIMARY KEY, description TEXT, activity_type TEXT,"
      " synced INTEGER DEFAULT 0, created_at TEXT DEFAULT CURRENT_TIMESTAMP);"
      "INSERT INTO reports (description, activity_type) VALUES ('old', 'Coding');");
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  auto c = store::Connection::open(home.store_file());
  auto s = c->prepare("SELECT jira_ticket_id, duration_seconds FROM reports WHERE description = 'old'");
  ASSERT_TRUE(*s->step());
  EXPECT_FALSE(s->text(0));
  EXPECT_EQ(s->integer(1), 30);
  auto history = get_today_history(slot);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].duration_seconds, 30);
}

TEST(AgentStore, StoredSettingsOverDefaults) {
  struct Case {
    const char* gpu_layers;  // nullptr: no row
    std::int32_t expected;
  } cases[] = {{"24", 24}, {"+8", 8}, {"-1", -1},         {" 24", 16},  {"16.0", 16},
               {"x", 16},  {"", 16},  {"3000000000", 16}, {nullptr, 16}};
  for (const auto& c : cases) {
    test::TempHome home;
    AgentSlot slot;
    initialize_agent(slot, sync_threads);
    std::string os_name = *get_config(slot).dev_name;
    sql(home.store_file(), "INSERT INTO config VALUES ('dev_name', NULL), ('vision_model', 'm2')");
    if (c.gpu_layers)
      sql(home.store_file(), std::string("INSERT INTO config VALUES ('gpu_layers', '") + c.gpu_layers + "')");
    initialize_agent(slot, sync_threads);
    AgentConfig got = get_config(slot);
    EXPECT_EQ(got.gpu_layers, c.expected) << (c.gpu_layers ? c.gpu_layers : "(none)");
    EXPECT_EQ(got.dev_name, os_name) << "a NULL dev_name keeps the account's name";
    EXPECT_EQ(got.vision_model, "m2");
  }
}

TEST(AgentStore, UpdateConfigReplacesMemoryButStoresOnlyPresentFields) {
  test::TempHome home;
  AgentSlot slot;
  auto without_agent = update_config(slot, AgentConfig{"x", 1, "y", 2});  // no agent: nothing happens
  ASSERT_FALSE(without_agent);
  EXPECT_EQ(without_agent.error(), "Agent not initialized");
  initialize_agent(slot, sync_threads);
  EXPECT_FALSE(config_value(home.store_file(), "dev_name"));
  EXPECT_TRUE(update_config(slot, AgentConfig{"Ada", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(update_config(slot, AgentConfig{std::nullopt, 30000, "model-b", 8}));
  AgentConfig now = get_config(slot);
  EXPECT_FALSE(now.dev_name);
  EXPECT_EQ(now.capture_interval, 30000u);
  EXPECT_EQ(config_value(home.store_file(), "dev_name"), "Ada");
  EXPECT_EQ(config_value(home.store_file(), "vision_model"), "model-b");
  EXPECT_EQ(config_value(home.store_file(), "gpu_layers"), "8");
  update_config(slot, AgentConfig{std::nullopt, std::nullopt, std::nullopt, -2});
  EXPECT_EQ(config_value(home.store_file(), "gpu_layers"), "-2");
  initialize_agent(slot, sync_threads);
  AgentConfig after = get_config(slot);
  EXPECT_EQ(after.dev_name, "Ada");
  EXPECT_EQ(after.capture_interval, 60000u);
  EXPECT_EQ(after.gpu_layers, -2);
}

TEST(AgentStore, StatusAndMonitoringFlag) {
  test::TempHome home;
  AgentSlot slot;
  EXPECT_EQ(get_status(slot), (nlohmann::json{{"isRunning", false}, {"reportsSent", 0}}));
  EXPECT_TRUE(start_monitoring(slot));
  EXPECT_EQ(get_status(slot)["isRunning"], false);
  initialize_agent(slot, sync_threads);
  start_monitoring(slot);
  start_monitoring(slot);
  save_activity(slot, "d", "Coding", std::nullopt);
  EXPECT_EQ(get_status(slot), (nlohmann::json{{"isRunning", true}, {"reportsSent", 1}}));
  stop_monitoring(slot);
  EXPECT_EQ(get_status(slot)["isRunning"], false);
  initialize_agent(slot, sync_threads);
  EXPECT_EQ(get_status(slot)["reportsSent"], 0);
}

TEST(Reports, SaveStoresRowAndReturnsLocalTimestamp) {
  test::TempHome home;
  ScopedTz tz("UTC-14");  // far from UTC: the two timestamps must differ by the offset
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  auto saved_a = save_activity(slot, "Writing tests", "Testing", "PROJ-1");
  auto saved_b = save_activity(slot, "Reading", "Research", std::nullopt);
  ASSERT_TRUE(saved_a && saved_b);
  const ActivityReport& a = *saved_a;
  const ActivityReport& b = *saved_b;
  ASSERT_TRUE(a.id && b.id);
  EXPECT_EQ(*b.id, *a.id + 1);
  EXPECT_FALSE(a.synced);
  EXPECT_EQ(a.timestamp.size(), 19u);
  auto c = store::Connection::open(home.store_file());
  auto s = c->prepare("SELECT jira_ticket_id, synced, duration_seconds, created_at FROM reports ORDER BY id");
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->text(0), "PROJ-1");
  EXPECT_EQ(s->integer(1), 0);
  EXPECT_EQ(s->integer(2), 60) << "a report stands for the default capture interval";
  std::string stored = *s->text(3);
  ASSERT_TRUE(*s->step());
  EXPECT_FALSE(s->text(0));
  auto listed = get_activity_log(slot, std::nullopt);
  ASSERT_TRUE(listed) << listed.error();
  const auto& log = *listed;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].id, b.id);
  EXPECT_EQ(log[1].timestamp, stored);
  EXPECT_NE(log[1].timestamp.substr(11, 2), a.timestamp.substr(11, 2)) << "log shows UTC, save shows local time";
  EXPECT_EQ(get_status(slot)["reportsSent"], 2);
}

TEST(Reports, DurationFollowsTheCaptureInterval) {
  test::TempHome home;
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  // captureInterval in milliseconds -> the stored seconds; missing or zero reads as the default.
  const std::vector<std::pair<std::optional<std::uint64_t>, std::int64_t>> cases = {
      {30000, 30}, {90500, 91}, {400, 1}, {0, 60}, {std::nullopt, 60}, {3000000000000, INT32_MAX}};
  for (const auto& [interval, seconds] : cases) {
    update_config(slot, AgentConfig{"Ann", interval, "m", 1});
    start_monitoring(slot);  // the first report of a run stands for one interval
    auto saved = save_activity(slot, "d", "Coding", std::nullopt);
    ASSERT_TRUE(saved && saved->id);
    auto c = store::Connection::open(home.store_file());
    auto s = c->prepare("SELECT duration_seconds FROM reports ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->integer(0), seconds) << (interval ? std::to_string(*interval) : "null");
  }
}

// A report stands for the time since the previous report of its monitoring run, at most one
// interval: Capture Now pressed five times in 1.4 s, captures a minute apart under a five-minute
// interval, a gap longer than the interval, a clock that went back, and a save the store refused.
TEST(Reports, DurationIsTheTimePassedSinceThePreviousReportOfTheRun) {
  using std::chrono::milliseconds;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  struct Case {
    const char* name;
    std::uint64_t interval_ms;
    std::vector<milliseconds> at;  // save times after t0; the first starts the run
    std::vector<std::int64_t> seconds;
  } cases[] = {
      {"Capture Now five times",
       60000,
       {milliseconds(0), milliseconds(300), milliseconds(650), milliseconds(1000), milliseconds(1400)},
       {60, 0, 1, 0, 0}},
      {"a minute apart under a five-minute interval",
       300000,
       {milliseconds(0), milliseconds(60000), milliseconds(120400), milliseconds(180400)},
       {300, 60, 60, 60}},
      {"a gap longer than the interval", 60000, {milliseconds(0), milliseconds(600000)}, {60, 60}},
      {"a clock that went back", 60000, {milliseconds(5000), milliseconds(0)}, {60, 0}},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    AgentSlot slot;
    initialize_agent(slot, sync_threads);
    update_config(slot, AgentConfig{"Ann", c.interval_ms, "m", 1});
    start_monitoring(slot);
    for (auto at : c.at) ASSERT_TRUE(save_activity_at(slot, "d", "Coding", std::nullopt, t0 + at)) << c.name;
    auto db = store::Connection::open(home.store_file());
    auto s = db->prepare("SELECT duration_seconds FROM reports ORDER BY id");
    std::vector<std::int64_t> stored;
    while (*s->step()) stored.push_back(*s->integer(0));
    EXPECT_EQ(stored, c.seconds) << c.name;
  }

  // A refused save counts nothing, and its time goes to the next report; a new run starts afresh.
  test::TempHome home;
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  start_monitoring(slot);
  ASSERT_TRUE(save_activity_at(slot, "first", "Coding", std::nullopt, t0));
  sql(home.store_file(), "ALTER TABLE reports RENAME TO kept");
  EXPECT_FALSE(save_activity_at(slot, "refused", "Coding", std::nullopt, t0 + milliseconds(20000)));
  sql(home.store_file(), "ALTER TABLE kept RENAME TO reports");
  ASSERT_TRUE(save_activity_at(slot, "second", "Coding", std::nullopt, t0 + milliseconds(40000)));
  stop_monitoring(slot);
  start_monitoring(slot);
  ASSERT_TRUE(save_activity_at(slot, "new run", "Coding", std::nullopt, t0 + milliseconds(41000)));
  auto db = store::Connection::open(home.store_file());
  auto s = db->prepare("SELECT description, duration_seconds FROM reports ORDER BY id");
  std::vector<std::pair<std::string, std::int64_t>> stored;
  while (*s->step()) stored.emplace_back(*s->text(0), *s->integer(1));
  EXPECT_EQ(stored,
            (std::vector<std::pair<std::string, std::int64_t>>{{"first", 60}, {"second", 40}, {"new run", 60}}));
}

TEST(Reports, WithoutAgentOrStoreTheSaveFails) {
  test::TempHome home;
  AgentSlot slot;
  auto r = save_activity(slot, "d", "Coding", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Agent not initialized");
  auto empty = get_activity_log(slot, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  initialize_agent(slot, sync_threads);
  // The store file replaced by a folder: it cannot be opened; the save fails, and is still counted.
  std::filesystem::remove(home.store_file());
  std::filesystem::create_directory(home.store_file());
  auto lost = save_activity(slot, "d", "Coding", std::nullopt);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error(), "unable to open database file");
  EXPECT_EQ(get_status(slot)["reportsSent"], 1);
  EXPECT_FALSE(get_activity_log(slot, std::nullopt));
  auto history = get_today_history(slot);
  EXPECT_FALSE(history);
}

TEST(Reports, LogLimitAndSyncedMapping) {
  test::TempHome home;
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  for (int i = 0; i < 25; ++i) save_activity(slot, "r" + std::to_string(i), "Coding", std::nullopt);
  EXPECT_EQ(get_activity_log(slot, std::nullopt)->size(), 20u);
  EXPECT_EQ(get_activity_log(slot, std::nullopt)->at(0).description, "r24");
  EXPECT_TRUE(get_activity_log(slot, 0u)->empty());
  EXPECT_EQ(get_activity_log(slot, 1000u)->size(), 25u);
  sql(home.store_file(),
      "UPDATE reports SET synced = 1 WHERE description = 'r24';"
      "UPDATE reports SET synced = 2 WHERE description = 'r23';"
      "UPDATE reports SET synced = NULL WHERE description = 'r22';"
      "UPDATE reports SET description = NULL WHERE description = 'r21';");
  auto listed = get_activity_log(slot, 4u);
  ASSERT_TRUE(listed) << listed.error();
  const auto& log = *listed;
  ASSERT_EQ(log.size(), 3u) << "a row without a description is left out";
  EXPECT_TRUE(log[0].synced);
  EXPECT_FALSE(log[1].synced);
  EXPECT_FALSE(log[2].synced);
}

TEST(History, GroupsByCategoryAndTicket) {
  test::TempHome home;
  AgentSlot slot;
  EXPECT_EQ(get_today_history(slot).error(), "Agent not initialized");
  initialize_agent(slot, sync_threads);
  auto empty = get_today_history(slot);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->entries.empty());
  EXPECT_EQ(empty->total_seconds, 0);
  EXPECT_EQ(empty->date, local_time::today());

  // Each the first report of its run: 60 s each.
  for (auto [description, ticket] : std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
           {"a", "T-1"}, {"b", std::nullopt}, {"c", ""}}) {
    start_monitoring(slot);
    save_activity(slot, description, std::string(description) == "c" ? "Meeting" : "Coding", ticket);
  }
  sql(home.store_file(),
      "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds)"
      " VALUES (NULL, 'Coding', 'T-1', NULL);"
      "INSERT INTO reports (description, activity_type, created_at) VALUES ('old', 'Coding', '2001-01-01 12:00:00');");
  auto h = get_today_history(slot);
  ASSERT_TRUE(h);
  ASSERT_EQ(h->entries.size(), 4u) << "the earlier day's report is not listed";
  EXPECT_EQ(h->total_seconds, 210) << "three saves of 60 s and a row of unknown length, 30 s";
  // Same second: the later row comes first.
  EXPECT_EQ(h->entries[0].description, "");
  EXPECT_EQ(h->entries[0].duration_seconds, 30);
  EXPECT_EQ(h->entries[1].description, "c");
  EXPECT_EQ(h->entries[3].description, "a");

  std::map<std::string, std::pair<int, int>> categories, tickets;
  for (const auto& t : h->category_breakdown) categories[t.category] = {t.total_seconds, t.count};
  for (const auto& t : h->ticket_breakdown) tickets[t.ticket] = {t.total_seconds, t.count};
  EXPECT_EQ(categories, (std::map<std::string, std::pair<int, int>>{{"Coding", {150, 3}}, {"Meeting", {60, 1}}}));
  EXPECT_EQ(tickets, (std::map<std::string, std::pair<int, int>>{{"T-1", {90, 2}}, {"", {60, 1}}}));

  nlohmann::ordered_json j;
  to_json(j, *h);
  EXPECT_EQ(j["entries"][2].dump(),
            R"({"time":")" + h->entries[2].time +
                R"(","description":"b","category":"Coding","ticket":null,"duration_seconds":60})");
}

TEST(History, DayBoundaryFollowsLocalTimeAwayFromUtc) {
  for (const char* zone : {"UTC-14", "UTC+12", "America/New_York", "UTC"}) {
    test::TempHome home;
    ScopedTz tz(zone);
    AgentSlot slot;
    initialize_agent(slot, sync_threads);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::time_t midnight = std::mktime(&local);
    std::tm next = local;
    next.tm_mday += 1;
    next.tm_isdst = -1;
    std::time_t next_midnight = std::mktime(&next);
    sql(home.store_file(),
        "INSERT INTO reports (description, activity_type, created_at) VALUES"
        " ('yesterday-late', 'Coding', '" +
            utc_text(midnight - 1) +
            "'),"
            " ('today-early', 'Coding', '" +
            utc_text(midnight) +
            "'),"
            " ('today-late', 'Coding', '" +
            utc_text(next_midnight - 1) +
            "'),"
            " ('tomorrow', 'Coding', '" +
            utc_text(next_midnight) + "')");
    auto h = get_today_history(slot);
    ASSERT_TRUE(h) << zone;
    std::vector<std::string> got;
    for (const auto& e : h->entries) got.push_back(e.description);
    EXPECT_EQ(got, (std::vector<std::string>{"today-late", "today-early"})) << zone;
  }
  tzset();
}

TEST(AgentStore, ConcurrentConnectionsWaitOnTheBusyTimeout) {
  test::TempHome home;
  AgentSlot slot;
  initialize_agent(slot, sync_threads);
  auto holder = store::Connection::open(home.store_file());
  ASSERT_TRUE(holder->exec("BEGIN EXCLUSIVE"));
  auto saved = std::async(std::launch::async, [&] { return save_activity(slot, "waited", "Coding", std::nullopt); });
  // The save cannot finish while the other connection holds the lock.
  EXPECT_EQ(saved.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_TRUE(holder->exec("COMMIT"));
  auto r = saved.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->id) << "the save waited for the lock instead of failing";
}
