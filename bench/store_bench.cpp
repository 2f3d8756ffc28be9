// The store under a year of reports: 120,000 rows, 480 of them today. Measures today's history and
// one save, each through the same path the commands take (a fresh connection per call).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "store/connection.hpp"
#include "store/history.hpp"
#include "store/reports.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;

namespace {

// The sync threads of the agents made here: each waits its 600 seconds, so none runs in these runs.
sync::CloudSyncService sync_threads;

constexpr int kRows = 120000;
constexpr int kToday = 480;

std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A temporary data folder, removed with everything in it when the program ends.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string dir = (std::filesystem::temp_directory_path() / "ombrelith-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    path = dir;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

// A store in a temporary data folder, filled once per process. The folder is made first, so it is
// removed last, after the slot.
agent::AgentSlot& filled_slot() {
  static TempFolder folder;
  static agent::AgentSlot slot;
  static bool ready = [] {
    setenv("XDG_DATA_HOME", folder.path.c_str(), 1);
    agent::initialize_agent(slot, sync_threads);
    auto db = store::Connection::open(slot.agent->db_path);
    (void)db->exec("BEGIN");
    auto insert = db->prepare(
        "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds, created_at, synced)"
        " VALUES (?, ?, ?, 30, ?, ?)");
    const char* categories[] = {"Coding", "Debugging", "Meeting", "Research", "Documentation", "Testing"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::time_t midnight = std::mktime(&local);
    int older = kRows - kToday;
    for (int i = 0; i < kRows; ++i) {
      // The older rows spread over the past year, oldest first; today's rows come last, as in use.
      std::time_t t = i < older ? midnight - 365 * 86400 + static_cast<std::time_t>(i) * (364LL * 86400 / older)
                                : midnight + (i - older) * 60;
      std::string description = fmt::format(
          "Editing src/module_{}.cpp in the editor, refactoring the request handling and running the unit tests",
          i % 97);
      (void)insert->bind(1, std::string_view(description));
      (void)insert->bind(2, std::string_view(categories[i % 6]));
      if (i % 3)
        (void)insert->bind(3, std::string_view(fmt::format("PROJ-{}", i % 40)));
      else
        (void)insert->bind_null(3);
      (void)insert->bind(4, std::string_view(utc_text(t)));
      (void)insert->bind(5, static_cast<std::int64_t>(i < older ? 1 : 0));
      (void)insert->run();
      insert->reset();
    }
    (void)db->exec("COMMIT");
    return true;
  }();
  (void)ready;
  return slot;
}

void BM_TodayHistory(benchmark::State& state) {
  agent::AgentSlot& slot = filled_slot();
  for (auto _ : state) {
    auto h = agent::get_today_history(slot);
    if (!h || h->entries.size() < static_cast<std::size_t>(kToday)) state.SkipWithError("wrong history");
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_TodayHistory)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_SaveActivity(benchmark::State& state) {
  agent::AgentSlot& slot = filled_slot();
  for (auto _ : state) {
    auto r =
        agent::save_activity(slot, "Reviewing a pull request in the browser", "Code Review", std::string("PROJ-7"));
    if (!r || !r->id) state.SkipWithError("save failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_SaveActivity)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
