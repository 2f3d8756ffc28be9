// The cloud sync on a store with a year of reports: 120,000 rows, the last 50 of them unsynced.
// Measures our own work, split into the batch read (connection, session load, query and sums), the
// bodies (prompt, summary request, work session) and the marking; and a whole run against a local
// model and a backend that answer at once (port 8080 must be free). The batch read runs once with
// the index on unsynced rows, once on a copy without it, and once on a copy where 10,000 unsynced
// rows that cannot be read (no description) come before the 50 readable ones.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "core/json.hpp"
#include "model/chat_completion.hpp"
#include "store/connection.hpp"
#include "sync/cloud_sync.hpp"
#include "sync/pending_upload.hpp"
#include "sync/sync_thread.hpp"
#include "sync/user_session.hpp"
#include "sync/work_session.hpp"

using namespace ombrelith;

namespace {

constexpr int kRows = 120000;
constexpr int kUnsynced = 50;
constexpr int kUnreadable = 10000;

struct Stores {
  std::filesystem::path indexed;
  std::filesystem::path plain;       // the same rows without the index on unsynced rows
  std::filesystem::path unreadable;  // unreadable unsynced rows ahead of the readable ones
};

const Stores& stores() {
  static sync::CloudSyncService threads;  // the agent's thread waits its 600 seconds and never runs here
  static const Stores s = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "ombrelith-sync-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    agent::AgentSlot slot;
    agent::initialize_agent(slot, threads);
    Stores out{slot.agent->db_path, std::filesystem::path(dir) / "plain.db",
               std::filesystem::path(dir) / "unreadable.db"};
    auto db = store::Connection::open(out.indexed);
    (void)db->exec("BEGIN");
    auto insert = db->prepare(
        "INSERT INTO reports (description, activity_type, jira_ticket_id, duration_seconds, synced) "
        "VALUES (?, ?, ?, 30, ?)");
    const char* categories[] = {"Coding", "Debugging", "Meeting", "Research", "Documentation", "Testing"};
    for (int i = 0; i < kRows; ++i) {
      std::string description = fmt::format(
          "Editing src/module_{}.cpp in the editor, refactoring the request handling and running the unit tests",
          i % 97);
      (void)insert->bind(1, std::string_view(description));
      (void)insert->bind(2, std::string_view(categories[i % 6]));
      if (i % 3)
        (void)insert->bind(3, std::string_view(fmt::format("PROJ-{}", i % 40)));
      else
        (void)insert->bind_null(3);
      (void)insert->bind(4, static_cast<std::int64_t>(i < kRows - kUnsynced ? 1 : 0));
      (void)insert->run();
      insert->reset();
    }
    (void)db->exec("COMMIT");
    (void)db->exec(
        "INSERT OR REPLACE INTO config (key, value) VALUES ('user_session', "
        "'{\"user_id\":\"u\",\"team_id\":\"t\",\"access_token\":\"a\",\"refresh_token\":\"r\",\"email\":\"e\"}')");
    std::filesystem::copy_file(out.indexed, out.plain);
    auto plain = store::Connection::open(out.plain);
    (void)plain->exec("DROP INDEX reports_unsynced");
    std::filesystem::copy_file(out.indexed, out.unreadable);
    auto unreadable = store::Connection::open(out.unreadable);
    (void)unreadable->exec(fmt::format("UPDATE reports SET synced = 0, description = NULL WHERE id > {} AND id <= {}",
                                       kRows - kUnsynced - kUnreadable, kRows - kUnsynced));
    return out;
  }();
  return s;
}

void read_batch(benchmark::State& state, const std::filesystem::path& path) {
  for (auto _ : state) {
    auto db = store::Connection::open(path);
    auto session = sync::load_user_session(*db);
    if (!session) {
      state.SkipWithError("no session");
      break;
    }
    auto batches = sync::read_sync_batches(*db, *session);
    if (!batches || batches->size() != 1 || batches->front().ids.size() != kUnsynced)
      state.SkipWithError("wrong batch");
    benchmark::DoNotOptimize(batches);
  }
}

void BM_BatchRead(benchmark::State& state) { read_batch(state, stores().indexed); }
BENCHMARK(BM_BatchRead)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BatchReadWithoutIndex(benchmark::State& state) { read_batch(state, stores().plain); }
BENCHMARK(BM_BatchReadWithoutIndex)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BatchReadPastUnreadableRows(benchmark::State& state) { read_batch(state, stores().unreadable); }
BENCHMARK(BM_BatchReadPastUnreadableRows)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_Bodies(benchmark::State& state) {
  auto db = store::Connection::open(stores().indexed);
  auto session = sync::load_user_session(*db);
  auto batches = sync::read_sync_batches(*db, *session);
  const sync::SyncBatch* batch = &batches->front();
  for (auto _ : state) {
    model::ChatCompletionRequest request;
    request.messages.push_back(model::ChatMessage{"user", sync::summary_prompt(batch->task_list)});
    request.temperature = 0.3;
    request.max_tokens = 500;
    std::string prompt = json::to_text(model::to_body(request));
    sync::WorkSession work{batch->categories, "2026-01-01T00:00:00.000000Z",
                           batch->total,      batch->tickets,
                           "2026-01-01",      "A summary.",
                           session->team_id,  session->user_id};
    std::string body = json::to_text(sync::to_body(work));
    benchmark::DoNotOptimize(prompt);
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_Bodies)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void unmark(const std::filesystem::path& path) {
  auto db = store::Connection::open(path);
  (void)db->exec(fmt::format("UPDATE reports SET synced = 0 WHERE id > {}", kRows - kUnsynced));
}

// Holding a batch's upload and marking its reports synced, the two store transactions of an upload.
void BM_HoldAndMark(benchmark::State& state) {
  auto db = store::Connection::open(stores().indexed);
  auto session = sync::load_user_session(*db);
  auto batches = sync::read_sync_batches(*db, *session);
  const std::vector<std::int64_t>& ids = batches->front().ids;
  for (auto _ : state) {
    auto held = sync::hold_upload(*db, session->user_id, "2026-01-01T00:00:00.000000Z", "{}", ids);
    if (!held || !sync::complete_upload(*db, *held, 1)) state.SkipWithError("not marked");
    state.PauseTiming();
    unmark(stores().indexed);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_HoldAndMark)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A whole run, loopback HTTP included, against servers that answer at once.
void BM_WholeRun(benchmark::State& state) {
  httplib::Server model, backend;
  model.Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"choices":[{"message":{"content":"A summary."}}]})", "application/json");
  });
  backend.Post("/rest/v1/work_sessions", [](const httplib::Request&, httplib::Response& res) { res.status = 201; });
  if (!model.bind_to_port("127.0.0.1", 8080)) {
    state.SkipWithError("port 8080 is taken");
    return;
  }
  int port = backend.bind_to_any_port("127.0.0.1");
  std::thread model_thread([&] { model.listen_after_bind(); });
  std::thread backend_thread([&] { backend.listen_after_bind(); });
  sync::SyncOptions options{sync::Backend{fmt::format("http://127.0.0.1:{}", port), "key"}, std::chrono::seconds(5)};
  for (auto _ : state) {
    auto report = sync::cloud_sync(stores().indexed, options);
    if (!report || *report != "A summary.") state.SkipWithError("the run failed");
    state.PauseTiming();
    unmark(stores().indexed);
    state.ResumeTiming();
  }
  model.stop();
  backend.stop();
  model_thread.join();
  backend_thread.join();
}
BENCHMARK(BM_WholeRun)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
