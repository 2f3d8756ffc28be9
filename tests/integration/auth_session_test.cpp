// The stored sign-in session on a real store file.
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "store/connection.hpp"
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
  EXPECT_FALSE(logout());
  save_auth_session(sample());  // silently nothing
  EXPECT_FALSE(std::filesystem::exists(home.store_file()));
}
