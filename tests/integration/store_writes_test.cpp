// Every writer of the store against a store that does not take writes: a damaged file (a page of
// the reports table overwritten in a store the agent made) refuses every write path with the damage
// message and keeps its bytes, whether the damage was found by the check at agent creation or by a
// read later on; and the sign-ins and both tracker links, with another process holding the store's
// write lock, fail with the store's message, end their flow with it and store nothing.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "auth/backend_callback.hpp"
#include "auth/login_with_code.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/provider_callback.hpp"
#include "auth/session.hpp"
#include "jira/oauth_link.hpp"
#include "jira/tokens.hpp"
#include "oauth/pkce.hpp"
#include "store/connection.hpp"
#include "store/damage.hpp"
#include "store/settings.hpp"
#include "support/files.hpp"
#include "support/output_recorder.hpp"
#include "support/sign_in_support.hpp"
#include "support/store_faults.hpp"
#include "support/sync_support.hpp"
#include "sync/cloud_sync.hpp"
#include "sync/pending_upload.hpp"
#include "sync/sync_thread.hpp"
#include "sync/teams.hpp"
#include "sync/token_refresh.hpp"
#include "sync/user_session.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::ScopedEnv;

namespace {

sync::CloudSyncService sync_threads;  // their first runs are 600 s away: none runs here

constexpr const char* kUser = R"({"id":"bk-user","email":"grace@example.com","user_metadata":{"full_name":"Grace"}})";
constexpr const char* kState = "state-1";

// A failure, or nothing for a success.
using Outcome = std::optional<std::string>;
template <class T>
Outcome outcome(const Result<T>& r) {
  return r ? Outcome{} : Outcome{r.error()};
}

class StoreWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(agent::initialize_agent(slot, sync_threads));
    fixtures.atlassian_auth.reply("POST", "/oauth/token",
                                  FixtureReply::json(R"({"access_token":"jira-access","token_type":"Bearer",)"
                                                     R"("refresh_token":"jira-refresh"})"));
    fixtures.atlassian_api.reply("GET", "/me", FixtureReply::json(R"({"account_id":"acc-1","name":"Jay"})"));
    fixtures.atlassian_api.reply("GET", "/oauth/token/accessible-resources",
                                 FixtureReply::json(R"([{"id":"cloud-new"}])"));
    fixtures.linear_api.reply("POST", "/oauth/token",
                              FixtureReply::json(R"({"access_token":"lin-access","token_type":"Bearer"})"));
    store.backend.reply("POST", "/auth/v1/token", FixtureReply::json(R"({"access_token":"renewed"})"));
  }

  // What a user of a few weeks has stored: a Google sign-in and its backend session, the Jira
  // link, settings, and enough reports for the table to span many pages.
  void fill_store() {
    store.sign_in("google", "bk-old-access", "bk-old-refresh", "bk-user", "grace@example.com");
    sync::UserSession session{"bk-user", "team-1", "bk-old-access", "bk-old-refresh", "grace@example.com"};
    ASSERT_TRUE(sync::save_user_session(session));
    for (const char* key : {"jira_access_token", "jira_refresh_token", "jira_cloud_id", "dev_name"})
      store.set_config(key, std::string("stored-") + key);
    for (int i = 0; i < 200; ++i)
      store.add_report("Editing the capture loop, report " + std::to_string(i) + std::string(200, '.'), "Coding", 60,
                       std::nullopt);
  }

  std::optional<std::string> config(const char* key) const { return store.config(key); }

  // The flows that end in a store write, each giving its failure: the pasted token, the Google
  // callback, the Jira sign-in, the Linear link and the Jira link. A callback that fails must end
  // its flow with "Error: Could not store ...", and its failure is the one the flow records.
  struct Flow {
    const char* name;
    std::function<Outcome()> run;
  };
  std::vector<Flow> sign_in_flows() {
    auto provider_callback = [this](const char* provider, bool link_only, const char* what) {
      return [=, this]() -> Outcome {
        auth::PendingOAuth pending;
        auth::set_pending_oauth(pending, "verifier-" + std::string(provider), provider, kState, link_only);
        auto answer = auth::handle_provider_callback(pending, fixtures.hosts(),
                                                     {"/callback", {{"code", "code"}, {"state", kState}}});
        return ended(answer, what, auth::pending_oauth_failure(pending));
      };
    };
    return {
        {"pasted token", [this] { return outcome(auth::login_with_code("bk-access-5ecret", fixtures.hosts())); }},
        {"Google callback",
         [this]() -> Outcome {
           auto pkce = oauth::make_pkce_pair();
           auth::PendingOAuth pending;
           auth::set_pending_oauth(pending, pkce->verifier, "google", std::nullopt);
           auto answer = auth::handle_backend_callback(pending, fixtures.hosts(),
                                                       {"/callback", {{"code", backend.mint_code(pkce->challenge)}}});
           return ended(answer, "the sign-in", auth::pending_oauth_failure(pending));
         }},
        {"Jira sign-in", provider_callback("jira", false, "the sign-in")},
        {"Linear link", provider_callback("linear", true, "the Linear link")},
        {"Jira link",
         [this]() -> Outcome {
           jira::JiraPkceVerifier pending;
           pending.set({"jira-link-verifier", kState});
           auto answer =
               jira::handle_jira_callback(pending, jira_hosts(), {"/callback", {{"code", "code"}, {"state", kState}}});
           return ended(answer, "the Jira link", pending.current_failure());
         }},
    };
  }

  // A callback's outcome: nothing when it answered success; else its recorded failure, which its
  // final answer must show.
  static Outcome ended(const oauth::CallbackAnswer& answer, const std::string& what, Outcome failure) {
    EXPECT_TRUE(answer.end) << answer.body;
    if (answer.kind == oauth::CallbackAnswer::Kind::Html || answer.body.starts_with("Success!")) {
      EXPECT_FALSE(failure) << *failure;
      return std::nullopt;
    }
    EXPECT_TRUE(failure) << "no failure recorded for: " << answer.body;
    EXPECT_EQ(answer.body, "Error: Could not store " + what + ": " + failure.value_or("?"));
    return failure ? failure : Outcome{answer.body};
  }

  jira::JiraHosts jira_hosts() const {
    return jira::JiraHosts{fixtures.atlassian_auth.url(), fixtures.atlassian_api.url()};
  }

  test::BackendFixture store;  // the home and its store, and the backend of sync and teams
  test::SignInFixtures fixtures;
  test::PkceBackend backend{fixtures.backend, kUser};
  ScopedEnv linear_id{"VITE_LINEAR_CLIENT_ID", "lin-client"};
  ScopedEnv jira_id{"VITE_JIRA_CLIENT_ID", "jira-client"};
  agent::AgentSlot slot;
};

}  // namespace

TEST_F(StoreWrites, ADamagedStoreRefusesEveryWritePathAndKeepsItsBytes) {
  fill_store();
  store.sign_in("google", "bk-newer-access", "bk-newer-refresh", "bk-user", "grace@example.com");
  ASSERT_TRUE(test::smash_a_reports_page(store.db()));
  auto created = agent::initialize_agent(slot, sync_threads);
  ASSERT_FALSE(created) << "the check at creation did not find the damage";
  const std::string damage = created.error();
  EXPECT_NE(damage.find("is damaged"), std::string::npos) << damage;
  const std::string before = test::read_file(store.db());

  sync::UserSession session{"bk-user", "team-1", "bk-old-access", "bk-old-refresh", "grace@example.com"};
  std::vector<Flow> writes = sign_in_flows();
  std::vector<Flow> others = {
      {"report", [&] { return outcome(agent::save_activity(slot, "d", "Coding", std::nullopt)); }},
      {"settings",
       [&] {
         return outcome(agent::update_config(slot, agent::AgentConfig{"Ada", {}, {}, {}}));
       }},
      {"settings, store",
       [&] {
         return outcome(store::write_settings(store.db(), {"Ada", "m", "4"}));
       }},
      {"sign-out", [] { return outcome(auth::logout()); }},
      {"Jira token refresh", [&] { return outcome(jira::refresh_jira_token(jira_hosts())); }},
      {"user session", [&] { return outcome(sync::save_user_session(session)); }},
      {"user session cleared", [] { return outcome(sync::clear_user_session()); }},
      {"active team", [] { return outcome(sync::set_active_team("team-2")); }},
      {"backend token refresh",
       [&] {
         auto db = store::Connection::open(store.db());
         return outcome(sync::refresh_backend_token(store.settings(), *db, session));
       }},
      {"an upload held before it is sent",
       [&] {
         auto db = store::Connection::open(store.db());
         return outcome(sync::hold_upload(*db, "user-1", "2026-01-01T00:00:00.000000Z", "{}", {1, 2, 3}));
       }},
      {"reports marked synced",
       [&] {
         auto db = store::Connection::open(store.db());
         return outcome(sync::complete_upload(*db, 1, 1));
       }},
      {"a sync run",
       [&] {
         return outcome(sync::cloud_sync(store.db(), sync::SyncOptions{store.settings(), 1s}));
       }},
  };
  writes.insert(writes.end(), others.begin(), others.end());
  test::OutputRecorder out(1);
  for (const auto& write : writes) {
    Outcome failure = write.run();
    ASSERT_TRUE(failure) << write.name << " was written";
    EXPECT_EQ(*failure, damage) << write.name;
  }
  // Reads go on, and the hosted session that a read brings up to date with a fresher sign-in is
  // answered merged but not written.
  auto user = sync::get_current_user();
  ASSERT_TRUE(user) << user.error();
  ASSERT_TRUE(*user);
  EXPECT_EQ((*user)->access_token, "bk-newer-access");
  EXPECT_EQ(auth::get_auth_session().value()->access_token, "bk-newer-access");
  std::string log = out.stop();
  std::cout << log;
  EXPECT_EQ(log.find("Session saved for"), std::string::npos);
  EXPECT_TRUE(test::read_file(store.db()) == before) << "the damaged store was written to";
}

TEST_F(StoreWrites, DamageARunningAgentMeetsIsRefusedUntilTheStoreIsReplaced) {
  fill_store();
  const std::filesystem::path sound = store.home.root() / "sound.db";
  std::filesystem::copy_file(store.db(), sound);
  // The file goes bad while the agent runs: the check at creation found nothing.
  ASSERT_TRUE(test::smash_a_reports_page(store.db()));
  const std::string before = test::read_file(store.db());
  ASSERT_TRUE(store::refuse_if_damaged(store.db()));
  test::OutputRecorder out(1);
  auto read = agent::get_activity_log(slot, 1000);
  ASSERT_FALSE(read) << "the damaged page was not read";
  EXPECT_EQ(read.error(), "database disk image is malformed");
  for (const auto& write : sign_in_flows()) {
    Outcome failure = write.run();
    ASSERT_TRUE(failure) << write.name << " was written";
    EXPECT_EQ(*failure, store::damage_message(store.db(), "database disk image is malformed")) << write.name;
  }
  auto saved = agent::save_activity(slot, "d", "Coding", std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("is damaged"), std::string::npos) << saved.error();
  std::string log = out.stop();
  std::cout << log;
  EXPECT_NE(log.find("[Store] The activity store " + store.db().string() +
                     " is damaged (database disk image is "
                     "malformed). Nothing more is saved to it until it is repaired or replaced.\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(test::read_file(store.db()) == before) << "the damaged store was written to";

  // Replaced by a sound copy, the store takes writes again once the agent is made anew.
  std::filesystem::copy_file(sound, store.db(), std::filesystem::copy_options::overwrite_existing);
  ASSERT_TRUE(agent::initialize_agent(slot, sync_threads));
  EXPECT_TRUE(store::refuse_if_damaged(store.db()));
  auto signed_in = auth::login_with_code("bk-access-5ecret", fixtures.hosts());
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(auth::get_auth_session().value()->user.id, "bk-user");
}

TEST_F(StoreWrites, SignInsAndLinksWithTheWriteLockHeldFailAndStoreNothing) {
  fill_store();
  store.sql("DELETE FROM config WHERE key LIKE 'jira_%'");
  const std::string session_before = config("auth_session").value();
  test::OutputRecorder out(1);
  {
    test::LockHolder holder(store.db());
    ASSERT_TRUE(holder.locked());
    // Side by side: each waits out the store's busy time-out.
    std::vector<std::pair<const char*, std::future<Outcome>>> running;
    for (auto& flow : sign_in_flows()) running.emplace_back(flow.name, std::async(std::launch::async, flow.run));
    for (auto& [name, result] : running) {
      Outcome failure = result.get();
      ASSERT_TRUE(failure) << name << " reported success";
      EXPECT_EQ(*failure, "database is locked") << name;
    }
  }
  std::string log = out.stop();
  std::cout << log;
  EXPECT_EQ(log.find("Session saved for"), std::string::npos) << log;
  EXPECT_EQ(log.find("Jira-specific tokens saved"), std::string::npos) << log;
  EXPECT_EQ(log.find("Linear linked as a task source"), std::string::npos) << log;
  EXPECT_EQ(config("auth_session"), session_before);
  for (const char* key : {"jira_access_token", "jira_refresh_token", "jira_cloud_id", "linear_access_token"})
    EXPECT_EQ(config(key), std::nullopt) << key;

  // The same flows once the lock is gone: stored, and nothing recorded as failed.
  for (const auto& flow : sign_in_flows()) EXPECT_EQ(flow.run(), std::nullopt) << flow.name;
  EXPECT_EQ(config("jira_cloud_id"), "cloud-new");
  EXPECT_EQ(config("linear_access_token"), "lin-access");
  EXPECT_EQ(auth::get_auth_session().value()->provider, "jira");
}
