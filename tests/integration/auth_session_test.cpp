// The stored sign-in session on a real store file, and a store that does not take its writes
// (locked by another process, read-only, damaged, not there).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "store/connection.hpp"
#include "support/files.hpp"
#include "support/output_recorder.hpp"
#include "support/store_faults.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace ombrelith::auth;

namespace {

// The sync threads of the agents made here: each waits its 600 seconds, so none runs in these runs.
sync::CloudSyncService sync_threads;

AuthSession sample() {
  return AuthSession{AuthUser{"u1", "ada@example.com", "Ada", std::nullopt, "google"}, "access", "refresh", "google"};
}

void put(const std::filesystem::path& db, const char* key, const std::string& value) {
  auto c = store::Connection::open(db);
  auto s = c->prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)");
  (void)s->bind(1, std::string_view(key));
  (void)s->bind(2, std::string_view(value));
  ASSERT_TRUE(s->run());
}

int rows(const std::filesystem::path& db, const char* key) {
  auto c = store::Connection::open(db);
  auto s = c->prepare("SELECT count(*) FROM config WHERE key = ?");
  (void)s->bind(1, std::string_view(key));
  (void)s->step();
  return static_cast<int>(*s->integer(0));
}

class AuthSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
  }
  test::TempHome home;
};

}  // namespace

TEST_F(AuthSessionTest, SaveLoadRoundTripInFieldOrder) {
  EXPECT_EQ(get_auth_session().value(), std::nullopt);
  EXPECT_FALSE(is_logged_in().value());
  save_auth_session(sample());
  AuthSession other = sample();
  other.user.email = "b@example.com";
  other.refresh_token.reset();
  save_auth_session(other);
  EXPECT_EQ(rows(home.store_file(), "auth_session"), 1);
  auto loaded = get_auth_session();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, other);
  EXPECT_TRUE(is_logged_in().value());
  EXPECT_EQ(session_text(other),
            R"({"user":{"id":"u1","email":"b@example.com","display_name":"Ada","avatar_url":null,"provider":"google"},)"
            R"("access_token":"access","refresh_token":null,"provider":"google"})");
}

TEST_F(AuthSessionTest, ReadingRulesTable) {
  const char* user = R"({"id":"u","email":"","display_name":"D","provider":"jira"})";
  struct Case {
    std::string stored;
    bool readable;
  } cases[] = {
      {std::string(R"({"provider":"jira","access_token":"t","user":)") + user + "}", true},
      {std::string(R"({"user":)") + user + R"(,"access_token":"t","refresh_token":null,"provider":"jira","x":1})",
       true},
      {std::string(R"([)") + user + R"(,"t",null,"jira"])", true},
      {R"([["u","","D",null,"jira"],"t","r","jira"])", true},
      {R"([["u","","D","jira"],"t","r","jira"])", false},
      {std::string(R"([)") + user + R"(,"t","jira"])", false},
      {"not json", false},
      {std::string(R"({"user":)") + user + R"(,"provider":"jira"})", false},
      {std::string(R"({"user":)") + user + R"(,"access_token":"t","provider":5})", false},
      {std::string(R"({"user":)") + user + R"(,"access_token":"t","access_token":"u","provider":"jira"})", false},
      {R"({"user":{"id":"u","id":"v","email":"","display_name":"D","provider":"jira"},"access_token":"t","provider":"jira"})",
       false},
      {R"({"user":"u","access_token":"t","provider":"jira"})", false},
  };
  for (const auto& c : cases) {
    put(home.store_file(), "auth_session", c.stored);
    auto loaded = get_auth_session();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded->has_value(), c.readable) << c.stored;
    EXPECT_EQ(is_logged_in().value(), c.readable) << c.stored;
  }
}

TEST_F(AuthSessionTest, LogoutClearsSessionsButKeepsJiraLinkAndSettings) {
  save_auth_session(sample());
  for (const char* key : {"user_session", "jira_access_token", "jira_refresh_token", "jira_cloud_id", "dev_name"})
    put(home.store_file(), key, "v");
  ASSERT_TRUE(logout());
  EXPECT_EQ(get_auth_session().value(), std::nullopt);
  EXPECT_EQ(rows(home.store_file(), "user_session"), 0);
  for (const char* key : {"jira_access_token", "jira_refresh_token", "jira_cloud_id", "dev_name"})
    EXPECT_EQ(rows(home.store_file(), key), 1) << key;
  EXPECT_TRUE(logout()) << "logging out with nothing stored succeeds";
}

TEST(AuthSessionStore, NoDataFolderIsAnErrorNotAnEmptySession) {
  test::TempHome home;
  // The folder Ombrelith was never created: the store cannot be opened.
  auto loaded = get_auth_session();
  EXPECT_FALSE(loaded);
  EXPECT_FALSE(is_logged_in());
}

TEST_F(AuthSessionTest, WritesTheStoreDoesNotTakeFailWithItsMessageAndChangeNothing) {
  ASSERT_TRUE(save_auth_session(sample()));
  put(home.store_file(), "user_session", "stored-user-session");
  {
    // Enough reports for the table to span pages, one of which the damaged case overwrites.
    auto c = store::Connection::open(home.store_file());
    ASSERT_TRUE(
        c->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                "INSERT INTO reports (description, activity_type) SELECT printf('report %d %.*c', i, 200, "
                "'.'), 'Coding' FROM n"));
  }
  const std::filesystem::path aside = home.root() / "sound-copy.db";
  std::filesystem::copy_file(home.store_file(), aside);
  AuthSession other = sample();
  other.user.email = "grace@example.com";

  // Each fault is made by its case and undone when the returned handle goes.
  using Undo = std::shared_ptr<void>;
  auto undo = [](std::function<void()> f) { return Undo(nullptr, [f = std::move(f)](void*) { f(); }); };
  struct Case {
    const char* name;
    std::function<Undo()> make;
    std::string message;
  } cases[] = {
      {"locked by another process",
       [&] {
         auto holder = std::make_shared<test::LockHolder>(home.store_file());
         EXPECT_TRUE(holder->locked());
         return Undo(holder);
       },
       "database is locked"},
      {"read-only folder",
       [&]() -> Undo {
         if (!test::private_mounts()) return nullptr;
         auto folder = std::make_shared<test::ReadOnlyFolder>(home.store_dir());
         return folder->mounted() ? Undo(folder) : nullptr;
       },
       "attempt to write a readonly database"},
      {"damaged",
       [&] {
         EXPECT_TRUE(test::smash_a_reports_page(home.store_file()));
         agent::AgentSlot slot;
         EXPECT_FALSE(agent::initialize_agent(slot, sync_threads)) << "the damage was not found";
         return undo([&] {
           std::filesystem::copy_file(aside, home.store_file(), std::filesystem::copy_options::overwrite_existing);
           agent::AgentSlot again;
           EXPECT_TRUE(agent::initialize_agent(again, sync_threads)) << "the sound copy is not taken again";
         });
       },
       "is damaged"},
      {"folder gone",
       [&] {
         std::filesystem::rename(home.store_dir(), home.root() / "moved");
         return undo([&] { std::filesystem::rename(home.root() / "moved", home.store_dir()); });
       },
       "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Undo fault = c.make();
    if (!fault && std::string_view(c.name) == "read-only folder") {
      std::cout << "skipped: no private mount namespace here\n";
      continue;
    }
    bool there = std::filesystem::exists(home.store_file());
    std::string before = there ? test::read_file(home.store_file()) : "";
    test::OutputRecorder out(1);
    auto saved = save_auth_session(other);
    auto logged_out = logout();
    std::string log = out.stop();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(c.message), std::string::npos) << saved.error();
    ASSERT_FALSE(logged_out);
    EXPECT_NE(logged_out.error().find(c.message), std::string::npos) << logged_out.error();
    EXPECT_NE(log.find("[Auth] Session not saved: "), std::string::npos) << log;
    EXPECT_EQ(log.find("Session saved for"), std::string::npos) << log;
    EXPECT_EQ(log.find("Logged out"), std::string::npos) << log;
    EXPECT_EQ(std::filesystem::exists(home.store_file()), there);
    if (there) {
      EXPECT_TRUE(test::read_file(home.store_file()) == before) << "the store file changed";
    }
    fault.reset();
    EXPECT_EQ(get_auth_session().value(), sample());
    EXPECT_EQ(rows(home.store_file(), "user_session"), 1);
  }
}

TEST_F(AuthSessionTest, WhatTheSignInWritesBesideItsSessionIsAllOrNothing) {
  ASSERT_TRUE(save_auth_session(sample()));
  AuthSession other = sample();
  other.user.email = "grace@example.com";
  auto beside_fails = [](store::Connection& db) -> Result<void> {
    if (auto r = db.exec("INSERT OR REPLACE INTO config (key, value) VALUES ('jira_access_token', 'j')"); !r) return r;
    return fail("the second write failed");
  };
  auto saved = save_auth_session(other, beside_fails);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the second write failed");
  EXPECT_EQ(get_auth_session().value(), sample());
  EXPECT_EQ(rows(home.store_file(), "jira_access_token"), 0);
  ASSERT_TRUE(save_auth_session(other, [](store::Connection& db) {
    return db.exec("INSERT OR REPLACE INTO config (key, value) VALUES ('jira_access_token', 'j')");
  }));
  EXPECT_EQ(get_auth_session().value(), other);
  EXPECT_EQ(rows(home.store_file(), "jira_access_token"), 1);
}
