// The cloud sync against a recording backend fixture and a fake local model on 127.0.0.1:8080:
// batches, sums, the exact summary request and work-session body, the refresh paths, the single
// upload of a run, and the sync threads that agent creation starts.
// RESOURCE_LOCK: port-8080
#include <gtest/gtest.h>

#include <iostream>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "store/connection.hpp"
#include "store/history.hpp"
#include "support/output_recorder.hpp"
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

namespace {

const std::vector<std::string> kSecrets = {"acc-5ecret", "ref-5ecret", "new-acc-5ecret", "new-ref-5ecret"};
constexpr const char* kModelPath = "/v1/chat/completions";
constexpr const char* kUpload = "/rest/v1/work_sessions";

FixtureReply model_says(const std::string& text) {
  return FixtureReply::json(R"({"choices":[{"message":{"role":"assistant","content":)" + json::Json(text).dump() +
                            "}}]}");
}

struct SyncTest : ::testing::Test {
  void SetUp() override {
    model.emplace(8080);
    f.sign_in("google", "acc-5ecret", "ref-5ecret");
    model->reply("POST", kModelPath, model_says("Worked on the parser."));
    f.backend.reply("POST", kUpload, FixtureReply::status_only(201));
  }
  void TearDown() override {
    std::string log = out.stop();
    std::cout << log;  // the log, and any failure reported while it was recorded
    EXPECT_EQ(test::lines_with_secrets(log, kSecrets), std::vector<std::string>{});
  }

  Result<std::string> run() { return sync::cloud_sync(f.db(), sync::SyncOptions{f.settings(), 5s}); }
  std::vector<test::RecordedRequest> uploads() const {
    std::vector<test::RecordedRequest> out;
    for (auto& r : f.backend.requests())
      if (r.path == kUpload && r.method == "POST") out.push_back(r);
    return out;
  }

  test::BackendFixture f;
  std::optional<FixtureServer> model;
  test::OutputRecorder out{1};

  // Whether the line has reached the recorder (its reader may lag behind the writer).
  bool logged(const std::string& line) const {
    return test::eventually([&] { return out.text().find(line) != std::string::npos; }, 5s);
  }
};

}  // namespace

TEST_F(SyncTest, NoSessionAndNothingUnsyncedContactNoOne) {
  f.sql("DELETE FROM config");
  f.add_report("x", "Coding", 30, std::nullopt);
  EXPECT_EQ(run(), "Not logged in - sync disabled");
  f.sign_in("google", "acc-5ecret", "ref-5ecret");
  f.sql("UPDATE reports SET synced = 1");
  EXPECT_EQ(run(), "No new activity to report.");
  EXPECT_EQ(model->request_count(), 0u);
  EXPECT_EQ(f.backend.request_count(), 0u);
  EXPECT_TRUE(logged("[CloudSync] No user session found. Sync disabled.\n"));
  EXPECT_TRUE(logged("[CloudSync] No new reports to sync.\n"));
  f.sql("DROP TABLE reports");
  EXPECT_EQ(run().error(), "no such table: reports");
}

TEST_F(SyncTest, ExactPromptBodyAndBreakdowns) {
  ASSERT_TRUE(sync::save_user_session({"user-1", "team-9", "acc-5ecret", "ref-5ecret", "dev@example.com"}));
  auto a = f.add_report("Wrote the lexer", "Coding", 30, "PROJ-1");
  auto b = f.add_report("Fixed \"quotes\"", "Coding", 30, "PROJ-1");
  auto c = f.add_report("Stand-up", "Meeting", 30, std::nullopt);
  auto d = f.add_report("Read docs", "Research", 15, "");             // an empty ticket counts only in the other sums
  auto skipped = f.add_report(std::nullopt, "Coding", 30, "PROJ-1");  // never readable, never marked
  auto too_long = f.add_report("huge", "Coding", 3000000000LL, std::nullopt);

  std::string date_before = local_time::today();
  EXPECT_EQ(run(), "Worked on the parser.");
  EXPECT_EQ(f.synced_ids(), (std::vector<std::int64_t>{a, b, c, d}));

  auto prompts = model->requests();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].body,
            R"({"max_tokens":500,"messages":[{"content":"You are an Activity Summarizer. Below is a list of tasks )"
            R"(performed by a developer.\n    \n    TASKS:\n    - [Coding] Wrote the lexer\n- [Coding] Fixed )"
            R"(\"quotes\"\n- [Meeting] Stand-up\n- [Research] Read docs\n\n    \n    INSTRUCTIONS:\n    - Write a )"
            R"(short 1-paragraph summary of what was actually done.\n    - ONLY use the information provided in )"
            R"(the TASKS list.\n    - Do NOT invent or assume any other work.\n    - Be concise but specific.\n    )"
            R"(","role":"user"}],"model":"Qwen3-VL-2B-Instruct","stream":false,"temperature":0.3})");

  auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  auto body = json::Json::parse(up[0].body);
  std::string created = body["created_at"];
  EXPECT_EQ(created.size(), 27u);
  EXPECT_EQ(created.back(), 'Z');
  std::string date = body["session_date"];
  EXPECT_TRUE(date == date_before || date == local_time::today());
  EXPECT_EQ(up[0].body, R"({"category_breakdown":{"Coding":60,"Meeting":30,"Research":15},"created_at":")" + created +
                            R"(","duration_seconds":105,"jira_breakdown":{"PROJ-1":60},"session_date":")" + date +
                            R"(","summary":"Worked on the parser.","team_id":"team-9","user_id":"user-1"})");
  EXPECT_EQ(up[0].header("Authorization"), "Bearer acc-5ecret");
  EXPECT_EQ(up[0].header("Prefer"), "return=minimal");
  EXPECT_EQ(up[0].header("apikey"), test::kPublicKey);
  EXPECT_EQ(up[0].header("Content-Type"), "application/json");

  // The unreadable rows stay in every later batch, and alone they make no work session.
  EXPECT_EQ(run(), "No new activity to report.");
  EXPECT_EQ(uploads().size(), 1u);
  (void)skipped;
  (void)too_long;
  EXPECT_TRUE(logged("[CloudSync] Summarizing 4 reports...\n"));
  EXPECT_TRUE(logged("[CloudSync] Upload success for user: dev@example.com\n"));
  EXPECT_TRUE(logged("[CloudSync] Processed 4 reports.\n"));
}

TEST_F(SyncTest, TheNinetySecondExample) {
  f.add_report("a", "Coding", 30, "PROJ-7");
  f.add_report("b", "Coding", 30, "PROJ-7");
  f.add_report("c", "Meeting", 30, std::nullopt);
  ASSERT_TRUE(run());
  auto body = json::Json::parse(uploads().at(0).body);
  EXPECT_EQ(body["duration_seconds"], 90);
  EXPECT_EQ(body["category_breakdown"], (json::Json{{"Coding", 60}, {"Meeting", 30}}));
  EXPECT_EQ(body["jira_breakdown"], (json::Json{{"PROJ-7", 60}}));
  EXPECT_TRUE(body["team_id"].is_null());
}

TEST_F(SyncTest, HundredTwentyReportsGoUpFiftyFiftyTwenty) {
  f.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
      "INSERT INTO reports (description, activity_type) SELECT 'r' || i, 'Coding' FROM n");
  for (int expected : {50, 50, 20}) {
    ASSERT_TRUE(run());
    EXPECT_EQ(json::Json::parse(uploads().back().body)["duration_seconds"], expected * 30);
  }
  EXPECT_EQ(f.synced_ids().size(), 120u);
  EXPECT_EQ(run(), "No new activity to report.");
}

// Without a summary nothing goes up, the rows stay for the next run, and the answer says so.
TEST_F(SyncTest, ModelFailuresUploadNothingAndKeepTheRows) {
  struct Case {
    const char* name;
    std::optional<FixtureReply> reply;  // none: nothing listens
    std::string error;
  } cases[] = {
      {"model down", std::nullopt, "Summary generation failed: error sending request for url ("},
      {"500", FixtureReply::json(R"({"error":"busy"})", 500),
       "Summary generation failed: the model answered HTTP 500 Internal Server Error"},
      {"not JSON", FixtureReply::text("<html>"), "Summary generation failed: the model's answer is not JSON"},
      {"empty content", model_says(""), "Summary generation failed: the model's answer holds no text"},
      {"no choices", FixtureReply::json(R"({"choices":[]})"),
       "Summary generation failed: the model's answer holds no text"},
      {"held past the time-out", FixtureReply::hang(), "Summary generation failed: error sending request for url ("},
  };
  auto id = f.add_report("x", "Coding", 30, std::nullopt);
  for (const auto& c : cases) {
    model->reply("POST", kModelPath, c.reply.value_or(FixtureReply::status_only(200)));
    Result<std::string> result;
    if (c.reply) {
      result = sync::cloud_sync(f.db(), sync::SyncOptions{f.settings(), 300ms});
    } else {
      model.reset();  // nothing listens on the model's port
      result = run();
      model.emplace(8080);
    }
    ASSERT_FALSE(result) << c.name << ": " << *result;
    EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    EXPECT_EQ(f.synced_ids(), std::vector<std::int64_t>{}) << c.name;
  }
  EXPECT_EQ(uploads().size(), 0u);
  EXPECT_TRUE(
      logged("[CloudSync] Summary generation failed: the model answered HTTP 500 Internal Server Error; 1 "
             "reports stay unsynced for the next run.\n"));

  model.reset();
  sync::CloudSyncService service;
  auto forced = sync::force_sync_now(service);
  ASSERT_FALSE(forced);
  EXPECT_TRUE(forced.error().starts_with("Sync failed: Summary generation failed: ")) << forced.error();

  // Once the model answers, the kept rows go up.
  model.emplace(8080);
  model->reply("POST", kModelPath, model_says("Worked on the parser."));
  EXPECT_EQ(run(), "Worked on the parser.");
  EXPECT_EQ(f.synced_ids(), std::vector<std::int64_t>{id});
}

// Rows that cannot be read are passed over without taking a place in the batch, and a description
// holding U+0000 is read as the text it is.
TEST_F(SyncTest, UnreadableRowsHoldNothingBackAndNulIsText) {
  f.sql(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
      "INSERT INTO reports (description, activity_type, duration_seconds) "
      "SELECT CASE WHEN i % 2 = 0 THEN NULL ELSE 'bad ' || i END, 'Coding', CASE WHEN i % 2 = 0 THEN 30 ELSE 'long' "
      "END "
      "FROM n");
  auto nul = f.add_report(std::string("before\0after", 12), "Coding", 30, std::nullopt);
  std::vector<std::int64_t> good{nul};
  for (int i = 0; i < 55; ++i) good.push_back(f.add_report("good", "Coding", 30, std::nullopt));

  ASSERT_TRUE(run());
  auto first = std::vector<std::int64_t>(good.begin(), good.begin() + 50);
  EXPECT_EQ(f.synced_ids(), first);
  auto prompt = json::Json::parse(model->requests().at(0).body)["messages"][0]["content"].get<std::string>();
  EXPECT_NE(prompt.find(std::string("- [Coding] before\0after\n", 24)), std::string::npos);
  EXPECT_EQ(json::Json::parse(uploads().at(0).body)["duration_seconds"], 50 * 30);

  ASSERT_TRUE(run());
  EXPECT_EQ(f.synced_ids(), good);
  EXPECT_EQ(run(), "No new activity to report.");

  // Today's history shows the text too.
  auto history = store::read_today_history(f.db());
  ASSERT_TRUE(history);
  bool found = false;
  for (const auto& e : history->entries) found = found || e.description == std::string("before\0after", 12);
  EXPECT_TRUE(found);
}

// Marking waits out a lock held past the store's busy time-out; a run whose marking finally fails
// says so, the rows stay unsynced, and the next run finds the work session on the backend and marks
// them without sending it again.
TEST_F(SyncTest, MarkingRetriesOnAHeldLockAndReportsItsFailure) {
  std::mutex mutex;
  std::optional<store::Connection> holder;
  auto hold_lock = [&](const test::RecordedRequest&) {
    std::lock_guard lock(mutex);
    holder = *store::Connection::open(f.db());
    EXPECT_TRUE(holder->exec("BEGIN IMMEDIATE"));
    return FixtureReply::status_only(201);
  };
  auto release = [&] {
    std::lock_guard lock(mutex);
    if (holder) (void)holder->exec("ROLLBACK");
    holder.reset();
  };
  f.backend.handle("POST", kUpload, hold_lock);

  // Held for one busy time-out and a bit: the second attempt marks the rows.
  auto id = f.add_report("x", "Coding", 30, std::nullopt);
  std::thread releaser([&] {
    ASSERT_TRUE(f.backend.wait_for_requests(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(store::kBusyTimeoutMs) + 2s);
    release();
  });
  EXPECT_EQ(run(), "Worked on the parser.");
  releaser.join();
  EXPECT_EQ(f.synced_ids(), std::vector<std::int64_t>{id});

  // Held throughout: the run reports the failure, not the summary.
  auto later = f.add_report("y", "Coding", 30, std::nullopt);
  auto result = sync::cloud_sync(f.db(), sync::SyncOptions{f.settings(), 5s, 1});
  release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "The work session was uploaded, but its 1 reports could not be marked synced (database is locked); the "
            "next run finds it on the backend and marks them.");
  EXPECT_EQ(f.synced_ids(), std::vector<std::int64_t>{id}) << "the later report stays unsynced";
  EXPECT_TRUE(logged("[CloudSync] The work session was uploaded, but its 1 reports could not be marked synced"));

  std::string sent_at = json::Json::parse(uploads().back().body)["created_at"];
  f.backend.reply("GET", kUpload, FixtureReply::json(R"([{"created_at":")" + sent_at + R"("}])"));
  EXPECT_EQ(run(), "Worked on the parser.");
  EXPECT_EQ(f.synced_ids(), (std::vector<std::int64_t>{id, later}));
  EXPECT_EQ(uploads().size(), 2u) << "the lookup found it: nothing is sent again";
  auto lookup = f.backend.requests().back();
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_EQ(lookup.query("created_at"), "eq." + sent_at);
  EXPECT_EQ(lookup.query("user_id"), "eq.user-1");
}

TEST_F(SyncTest, UploadFailuresAndTheSingleRefresh) {
  const std::string fail401 = R"({"code":"PGRST301","message":"JWT expired"})";
  struct Case {
    const char* name;
    std::vector<FixtureReply> uploads;
    std::optional<FixtureReply> refresh;  // none: the refresh endpoint is not called
    std::string result;                   // "" means the summary
    std::size_t upload_count;
    bool marked;
  } cases[] = {
      {"401, refresh works",
       {FixtureReply::json(fail401, 401), FixtureReply::status_only(201)},
       FixtureReply::json(R"({"access_token":"new-acc-5ecret","refresh_token":"new-ref-5ecret"})"),
       "",
       2,
       true},
      {"401, refresh fails",
       {FixtureReply::json(fail401, 401)},
       FixtureReply::json(R"({"error":"invalid_grant"})", 400),
       "(Cloud Upload Failed: HTTP 401 Unauthorized: " + fail401 + ")\n\nLOCAL SUMMARY:\nWorked on the parser.",
       1,
       false},
      {"PGRST3 inside a 500",
       {FixtureReply::json(R"({"code":"PGRST303"})", 500), FixtureReply::json(R"({"code":"PGRST303"})", 500)},
       FixtureReply::json(R"({"access_token":"new-acc-5ecret"})"),
       "(Cloud Upload Failed: HTTP 500 Internal Server Error: {\"code\":\"PGRST303\"})\n\nLOCAL SUMMARY:\nWorked on "
       "the parser.",
       2,
       false},
      {"409 without a marker",
       {FixtureReply::text("conflict", "text/plain", 409)},
       std::nullopt,
       "(Cloud Upload Failed: HTTP 409 Conflict: conflict)\n\nLOCAL SUMMARY:\nWorked on the parser.",
       1,
       false},
  };
  for (const auto& c : cases) {
    test::BackendFixture g;
    g.sign_in("google", "acc-5ecret", "ref-5ecret");
    g.backend.reply("POST", kUpload, c.uploads);
    if (c.refresh) g.backend.reply("POST", "/auth/v1/token", *c.refresh);
    auto id = g.add_report("x", "Coding", 30, std::nullopt);
    auto result = sync::cloud_sync(g.db(), sync::SyncOptions{g.settings(), 5s});
    EXPECT_EQ(result, c.result.empty() ? "Worked on the parser." : c.result) << c.name;
    std::vector<test::RecordedRequest> ups, refreshes;
    for (auto& r : g.backend.requests()) (r.path == kUpload ? ups : refreshes).push_back(r);
    EXPECT_EQ(ups.size(), c.upload_count) << c.name;
    EXPECT_EQ(refreshes.size(), c.refresh ? 1u : 0u) << c.name;
    EXPECT_EQ(g.synced_ids(), c.marked ? std::vector<std::int64_t>{id} : std::vector<std::int64_t>{}) << c.name;
    if (c.upload_count == 2 && c.refresh->status == 200) {
      EXPECT_EQ(ups[1].header("Authorization"), "Bearer new-acc-5ecret") << c.name;
      EXPECT_EQ(ups[0].body.substr(ups[0].body.find("\"duration")), ups[1].body.substr(ups[1].body.find("\"duration")));
    }
  }
  EXPECT_TRUE(
      logged("[CloudSync] Auth error detected (HTTP 401 Unauthorized: " + fail401 + "), attempting JWT refresh...\n"));
  EXPECT_TRUE(logged("[CloudSync] Token refresh failed: Refresh failed (HTTP 400 Bad Request): "));
  EXPECT_TRUE(logged("[CloudSync] Upload failed: HTTP 409 Conflict: conflict\n"));
}

TEST_F(SyncTest, ForceSyncNowWrapsTheReport) {
  sync::CloudSyncService service;
  EXPECT_EQ(sync::force_sync_now(service), "Sync Report:\n\nNo new activity to report.");
  f.sql("DROP TABLE reports");
  EXPECT_EQ(sync::force_sync_now(service).error(), "Sync failed: no such table: reports");
}

// Agent creation starts one thread per store; it runs on its interval, survives a failing backend,
// and no two runs of one store overlap, whether from threads or force_sync_now.
TEST_F(SyncTest, SyncThreadRunsOnItsIntervalOneRunAtATime) {
  std::atomic<int> inside{0}, most{0}, answered{0};
  f.backend.handle("POST", kUpload, [&](const test::RecordedRequest&) {
    int now = ++inside;
    most = std::max(most.load(), now);
    std::this_thread::sleep_for(100ms);
    --inside;
    // The first answers fail; the thread carries on.
    return ++answered <= 2 ? FixtureReply::json("{}", 500) : FixtureReply::status_only(201);
  });
  for (int i = 0; i < 5; ++i) f.add_report("r", "Coding", 30, std::nullopt);
  {
    sync::CloudSyncService service(50ms);
    agent::AgentSlot slot;
    agent::initialize_agent(slot, service);
    agent::initialize_agent(slot, service);
    EXPECT_EQ(service.thread_count(), 1u);
    auto forced = std::async(std::launch::async, [&] { return sync::force_sync_now(service); });
    EXPECT_TRUE(test::eventually([&] { return f.synced_ids().size() == 5u; }, 20s));
    ASSERT_TRUE(forced.get());
    f.add_report("later", "Coding", 30, std::nullopt);
    EXPECT_TRUE(test::eventually([&] { return f.synced_ids().size() == 6u; }, 20s));
  }
  EXPECT_EQ(most.load(), 1);
  EXPECT_GE(answered.load(), 4);
}

namespace {

// A gate a fixture handler waits at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return open; });
  }
};

FixtureReply upload_unless_token(const test::RecordedRequest& r, const std::string& expired) {
  if (r.header("Authorization") == "Bearer " + expired)
    return FixtureReply::json(R"({"code":"PGRST301","message":"JWT expired"})", 401);
  return FixtureReply::status_only(201);
}

}  // namespace

// A refresh still in flight when the user signs out and another user signs in: its tokens are
// dropped, the new user's session stays, and nothing goes up under the old account.
TEST_F(SyncTest, ARefreshHeldAcrossSignOutAndAnotherSignInIsDropped) {
  Gate answer;
  f.backend.handle("POST", kUpload,
                   [](const test::RecordedRequest& r) { return upload_unless_token(r, "acc-5ecret"); });
  f.backend.handle("POST", "/auth/v1/token", [&](const test::RecordedRequest&) {
    answer.wait();
    return FixtureReply::json(R"({"access_token":"new-acc-5ecret","refresh_token":"new-ref-5ecret"})");
  });
  f.add_report("A's work", "Coding", 30, std::nullopt);
  auto first = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(test::eventually([&] {
    for (auto& r : f.backend.requests())
      if (r.path == "/auth/v1/token") return true;
    return false;
  }));
  ASSERT_TRUE(auth::logout());
  f.sign_in("google", "b-access", "b-refresh", "user-2", "b@example.com");
  answer.release();
  auto dropped = first.get();
  ASSERT_TRUE(dropped);
  EXPECT_TRUE(dropped->starts_with("(Cloud Upload Failed: HTTP 401 Unauthorized")) << *dropped;
  EXPECT_TRUE(logged("[Sync] The stored session changed during the token refresh; the renewed tokens are dropped\n"));

  auto current = sync::get_current_user();
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->user_id, "user-2");
  EXPECT_EQ((*current)->access_token, "b-access");

  // The next run goes up under the signed-in user, and nothing ever went up under the old one.
  ASSERT_TRUE(run());
  for (const auto& up : uploads()) {
    if (up.header("Authorization") == "Bearer acc-5ecret") continue;  // the refused first upload
    EXPECT_EQ(up.header("Authorization"), "Bearer b-access");
    EXPECT_EQ(json::Json::parse(up.body)["user_id"], "user-2");
  }
  EXPECT_EQ(uploads().size(), 2u);
}

// The sync and a team command refresh the same token at once: the backend renews it for the first
// and refuses the second, which then takes the session the first stored.
TEST_F(SyncTest, TwoRefreshesAtOnceBothEndWithTheRenewedSession) {
  Gate second_arrived;
  std::atomic<int> arrivals{0};
  f.backend.handle("POST", kUpload,
                   [](const test::RecordedRequest& r) { return upload_unless_token(r, "acc-5ecret"); });
  f.backend.handle("GET", "/rest/v1/team_members", [](const test::RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer acc-5ecret")
      return FixtureReply::json(R"({"message":"JWT expired"})", 401);
    return FixtureReply::json("[]");
  });
  f.backend.handle("POST", "/auth/v1/token", [&](const test::RecordedRequest&) {
    if (++arrivals == 1) {
      second_arrived.wait();
      return FixtureReply::json(R"({"access_token":"new-acc-5ecret","refresh_token":"new-ref-5ecret"})");
    }
    second_arrived.release();
    // The winner's renewed session is stored before the loser hears of its refusal.
    EXPECT_TRUE(test::eventually(
        [&] { return f.config("user_session").value_or("").find("new-acc-5ecret") != std::string::npos; }));
    return FixtureReply::json(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})",
                              400);
  });
  f.add_report("x", "Coding", 30, std::nullopt);

  auto synced = std::async(std::launch::async, [&] { return run(); });
  auto teams = std::async(std::launch::async, [&] { return sync::get_user_teams(f.settings()); });
  auto sync_result = synced.get();
  auto teams_result = teams.get();
  EXPECT_EQ(sync_result, "Worked on the parser.");
  ASSERT_TRUE(teams_result) << teams_result.error();
  EXPECT_EQ(arrivals.load(), 2);
  EXPECT_EQ(f.synced_ids().size(), 1u);
  EXPECT_EQ(uploads().back().header("Authorization"), "Bearer new-acc-5ecret");
  auto current = sync::get_current_user();
  ASSERT_TRUE(current && *current);
  EXPECT_EQ((*current)->access_token, "new-acc-5ecret");
  EXPECT_TRUE(logged("[Sync] Using the session renewed meanwhile for: dev@example.com\n"));
}
