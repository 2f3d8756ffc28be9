// Whose reports a sync sends, and that it sends them once: reports recorded by the agent under two
// accounts and two teams on one store, a report from yesterday, uploads whose answer is lost (a
// client time-out, a killed process, a request that never arrived) and two processes syncing one
// store at once, against a backend fixture that keeps the work sessions it takes and a fake local
// model on 127.0.0.1:8080.
// RESOURCE_LOCK: port-8080
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "store/connection.hpp"
#include "support/poll.hpp"
#include "support/sync_support.hpp"
#include "sync/cloud_sync.hpp"
#include "sync/sync_thread.hpp"
#include "sync/teams.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;
using test::RecordedRequest;

namespace {

constexpr const char* kWorkSessions = "/rest/v1/work_sessions";

// The backend's work_sessions table: a POST stores the body (then answers as `after_store` says), a
// GET selects by user and creation time as the agent's lookup does.
struct WorkSessionTable {
  enum class Answer { Created, HangAfterStoring, HangWithoutStoring, WaitForGate };

  explicit WorkSessionTable(FixtureServer& server) {
    server.handle("POST", kWorkSessions, [this](const RecordedRequest& r) {
      std::unique_lock lock(mutex);
      Answer mode = answer;
      if (mode != Answer::HangWithoutStoring) rows.push_back(json::Json::parse(r.body));
      changed.notify_all();
      if (mode == Answer::WaitForGate) changed.wait_for(lock, 20s, [&] { return gate_open; });
      if (mode == Answer::HangAfterStoring || mode == Answer::HangWithoutStoring) return FixtureReply::hang();
      return FixtureReply::status_only(201);
    });
    server.handle("GET", kWorkSessions, [this](const RecordedRequest& r) {
      std::lock_guard lock(mutex);
      json::Json found = json::Json::array();
      for (const auto& row : rows)
        if (r.query("user_id") == "eq." + row["user_id"].get<std::string>() &&
            r.query("created_at") == "eq." + row["created_at"].get<std::string>())
          found.push_back({{"created_at", row["created_at"]}});
      return FixtureReply::json(found.dump());
    });
  }

  std::vector<json::Json> stored() {
    std::lock_guard lock(mutex);
    return rows;
  }
  void set(Answer a) {
    std::lock_guard lock(mutex);
    answer = a;
  }
  void open_gate() {
    std::lock_guard lock(mutex);
    gate_open = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<json::Json> rows;
  Answer answer = Answer::Created;
  bool gate_open = false;
};

FixtureReply model_echoes_tasks(const RecordedRequest& r) {
  // The summary names the tasks it was given, so a test can tell whose lines it saw.
  std::string prompt = json::Json::parse(r.body)["messages"][0]["content"];
  auto start = prompt.find("TASKS:\n    ") + 11;
  std::string tasks = prompt.substr(start, prompt.find("\n    \n    INSTRUCTIONS") - start);
  json::Json answer = {{"choices", {{{"message", {{"role", "assistant"}, {"content", tasks}}}}}}};
  return FixtureReply::json(answer.dump());
}

struct Ownership : ::testing::Test {
  void SetUp() override {
    model.emplace(8080);
    model->handle("POST", "/v1/chat/completions", model_echoes_tasks);
    agent::initialize_agent(slot, threads);
  }

  // Signs in as `user` with `team` active: the sign-in session and the hosted-backend session.
  void sign_in_as(const std::string& user, const std::optional<std::string>& team) {
    f.sign_in("google", user + "-access", user + "-refresh", user, user + "@example.com");
    ASSERT_TRUE(sync::save_user_session({user, team, user + "-access", user + "-refresh", user + "@example.com"}));
  }
  // A capture of a run of its own: it stands for one interval, 60 s.
  void record(const std::string& what) {
    agent::start_monitoring(slot);
    ASSERT_TRUE(agent::save_activity(slot, what, "Coding", std::nullopt));
  }
  Result<std::string> run(std::chrono::milliseconds backend_timeout = 5s) {
    return sync::cloud_sync(f.db(), sync::SyncOptions{f.settings(backend_timeout), 5s});
  }
  std::size_t posts() const {
    std::size_t n = 0;
    for (const auto& r : f.backend.requests()) n += r.path == kWorkSessions && r.method == "POST";
    return n;
  }
  std::size_t unsynced() const {
    auto c = store::Connection::open(f.db());
    auto s = c->prepare("SELECT count(*) FROM reports WHERE synced = 0");
    (void)s->step();
    return static_cast<std::size_t>(*s->integer(0));
  }

  test::BackendFixture f;
  WorkSessionTable table{f.backend};
  std::optional<FixtureServer> model;
  sync::CloudSyncService threads{std::chrono::hours(1)};
  agent::AgentSlot slot;
};

// Runs the sync in a child process; its pid.
pid_t sync_in_child(const std::filesystem::path& db, const sync::SyncOptions& options) {
  pid_t pid = fork();
  if (pid == 0) {
    auto done = sync::cloud_sync(db, options);
    _exit(done ? 0 : 1);
  }
  return pid;
}

}  // namespace

// One person signs out and another signs in on the same desktop account: each account's reports go
// up under its own id and team, with nothing of the other's, and each sees only its own day.
TEST_F(Ownership, TwoAccountsOnOneStoreEachSyncTheirOwn) {
  sign_in_as("user-a", "team-a");
  record("A writes the parser");
  record("A reviews a change");
  ASSERT_TRUE(auth::logout());
  sign_in_as("user-b", "team-b");
  record("B plans the sprint");

  auto history = agent::get_today_history(slot);
  ASSERT_TRUE(history);
  ASSERT_EQ(history->entries.size(), 1u);
  EXPECT_EQ(history->entries[0].description, "B plans the sprint");
  auto log = agent::get_activity_log(slot, std::nullopt);
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);

  ASSERT_EQ(run(), "- [Coding] B plans the sprint\n");
  auto sent = table.stored();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["user_id"], "user-b");
  EXPECT_EQ(sent[0]["team_id"], "team-b");
  EXPECT_EQ(sent[0]["duration_seconds"], 60);
  EXPECT_EQ(f.backend.requests().back().header("Authorization"), "Bearer user-b-access");
  EXPECT_EQ(unsynced(), 2u) << "A's reports wait for A";
  EXPECT_EQ(run(), "No new activity to report.");

  ASSERT_TRUE(auth::logout());
  sign_in_as("user-a", "team-c");  // A comes back with another team active
  EXPECT_EQ(agent::get_today_history(slot)->entries.size(), 2u);
  ASSERT_EQ(run(), "- [Coding] A writes the parser\n- [Coding] A reviews a change\n");
  sent = table.stored();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["user_id"], "user-a");
  EXPECT_EQ(sent[1]["team_id"], "team-a") << "the team they were recorded under";
  EXPECT_EQ(unsynced(), 0u);
}

// A team switch and a report from yesterday: one work session per team and local day, each with
// its own reports' seconds; a report from before reports had owners goes with the syncing team.
TEST_F(Ownership, OneWorkSessionPerTeamAndLocalDay) {
  sign_in_as("user-a", "team-1");
  record("first team");
  ASSERT_TRUE(sync::set_active_team("team-2"));
  record("second team");
  f.sql(
      "INSERT INTO reports (description, activity_type, duration_seconds, user_id, team_id, created_at) "
      "VALUES ('yesterday', 'Coding', 45, 'user-a', 'team-2', datetime('now', 'localtime', 'start of day', '-12 "
      "hours', 'utc'));"
      "INSERT INTO reports (description, activity_type, duration_seconds) VALUES ('from before owners', 'Coding', "
      "30);");
  std::string today = local_time::today();
  ASSERT_TRUE(run());
  auto sent = table.stored();
  ASSERT_EQ(sent.size(), 3u);
  std::map<std::pair<std::string, std::string>, int> seconds;  // (team, day) -> duration
  for (const auto& s : sent) seconds[{s["team_id"], s["session_date"]}] = s["duration_seconds"];
  std::string yesterday = sent[2]["session_date"];
  EXPECT_NE(yesterday, today);
  EXPECT_EQ(seconds, (std::map<std::pair<std::string, std::string>, int>{
                         {{"team-1", today}, 60}, {{"team-2", today}, 60 + 30}, {{"team-2", yesterday}, 45}}));
  EXPECT_EQ(unsynced(), 0u);
}

// The backend stored the work session but its answer never arrived: the next run asks for it,
// finds it and marks the reports without sending it again. A request that never reached the
// backend is sent again with the same body.
TEST_F(Ownership, AnUploadWhoseAnswerIsLostIsNotSentTwice) {
  sign_in_as("user-a", std::nullopt);
  struct Case {
    const char* name;
    WorkSessionTable::Answer answer;
    bool kill_the_process;
    std::size_t posts_after_next_run;
  } cases[] = {
      {"client time-out after the backend stored it", WorkSessionTable::Answer::HangAfterStoring, false, 1},
      {"process killed after the backend stored it", WorkSessionTable::Answer::WaitForGate, true, 1},
      {"request lost before the backend stored it", WorkSessionTable::Answer::HangWithoutStoring, false, 2},
  };
  std::size_t posts_before = 0, stored_before = 0;
  for (const auto& c : cases) {
    record(c.name);
    table.set(c.answer);
    if (c.kill_the_process) {
      pid_t child = sync_in_child(f.db(), sync::SyncOptions{f.settings(), 5s});
      ASSERT_TRUE(test::eventually([&] { return table.stored().size() == stored_before + 1; }, 20s)) << c.name;
      kill(child, SIGKILL);
      int status = 0;
      waitpid(child, &status, 0);
      table.open_gate();
    } else {
      auto lost = run(500ms);
      ASSERT_TRUE(lost) << c.name;
      EXPECT_TRUE(lost->starts_with("(Cloud Upload Failed: ")) << c.name << ": " << *lost;
    }
    EXPECT_EQ(unsynced(), 1u) << c.name;
    table.set(WorkSessionTable::Answer::Created);

    std::string first_body = f.backend.requests().back().body;
    EXPECT_EQ(run(), "- [Coding] " + std::string(c.name) + "\n") << c.name;
    EXPECT_EQ(unsynced(), 0u) << c.name;
    EXPECT_EQ(posts() - posts_before, c.posts_after_next_run) << c.name;
    EXPECT_EQ(table.stored().size(), stored_before + 1) << c.name << ": the backend holds it once";
    if (c.posts_after_next_run == 2) {
      EXPECT_EQ(f.backend.requests().back().body, first_body) << "the same body";
    }
    EXPECT_EQ(run(), "No new activity to report.") << c.name;
    posts_before = posts();
    stored_before = table.stored().size();
  }
}

// Two processes sync one store at the same moment: the reports go up once.
TEST_F(Ownership, TwoProcessesSyncingOneStoreUploadOnce) {
  sign_in_as("user-a", std::nullopt);
  for (int i = 0; i < 5; ++i) record("report " + std::to_string(i));
  table.set(WorkSessionTable::Answer::WaitForGate);
  pid_t first = sync_in_child(f.db(), sync::SyncOptions{f.settings(), 5s});
  ASSERT_TRUE(test::eventually([&] { return table.stored().size() == 1; }, 20s));
  pid_t second = sync_in_child(f.db(), sync::SyncOptions{f.settings(), 5s});
  std::this_thread::sleep_for(300ms);  // the second run reaches the lock while the first waits
  table.open_gate();
  for (pid_t child : {first, second}) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(unsynced(), 0u);
}
