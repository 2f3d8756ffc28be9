// A store that does not take a write, or cannot be read, as the commands meet it: a full disk, a
// read-only folder, a lock held by another process, no file descriptors left, and a damaged file.
// Each write fails with the store's message and is logged; each read fails instead of answering
// "none". The disk and folder cases run in a private mount namespace (a small tmpfs, a read-only
// bind mount), so nothing outside the test sees them; without the right to make one they are skipped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "store/connection.hpp"
#include "support/output_recorder.hpp"
#include "support/store_faults.hpp"
#include "support/temp_home.hpp"
#include "sync/cloud_sync.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace ombrelith::agent;
using test::LockHolder;
using test::private_mounts;

namespace {

sync::CloudSyncService sync_threads;  // their first runs are 600 s away: none runs here

void sql(const std::filesystem::path& db, const std::string& text) {
  auto c = store::Connection::open(db);
  ASSERT_TRUE(c) << c.error();
  auto r = c->exec(text);
  ASSERT_TRUE(r) << text << ": " << r.error();
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A lock holder that ends early must not end the test with it.
    signal(SIGPIPE, SIG_IGN);
  }

  test::TempHome home;
  AgentSlot slot;

  void create_agent_ok() { ASSERT_TRUE(initialize_agent(slot, sync_threads)); }

  // Both writes fail with a message that contains `expected`, and both failures are logged.
  void expect_writes_refused(const std::string& expected, const std::string& description = "a report") {
    test::OutputRecorder out(1);
    auto saved = save_activity(slot, description, "Coding", std::nullopt);
    auto updated = update_config(slot, AgentConfig{"Ada", std::nullopt, std::nullopt, std::nullopt});
    std::string log = out.stop();
    ASSERT_FALSE(saved) << "saved as id " << (saved->id ? *saved->id : -1);
    EXPECT_NE(saved.error().find(expected), std::string::npos) << saved.error();
    ASSERT_FALSE(updated);
    EXPECT_NE(updated.error().find(expected), std::string::npos) << updated.error();
    EXPECT_NE(log.find("[Agent] Report not saved: "), std::string::npos) << log;
    EXPECT_NE(log.find("[Agent] Settings not saved: "), std::string::npos) << log;
  }
};

TEST_F(StoreFaults, FullDisk) {
  if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
  std::filesystem::create_directories(home.store_dir());
  ASSERT_EQ(mount("tmpfs", home.store_dir().c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0);
  create_agent_ok();
  {
    // Fill what is left of the disk.
    std::FILE* filler = std::fopen((home.store_dir() / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  expect_writes_refused("database or disk is full", std::string(64 * 1024, 'd'));
  umount2(home.store_dir().c_str(), MNT_DETACH);
}

TEST_F(StoreFaults, ReadOnlyFolder) {
  if (!private_mounts()) GTEST_SKIP() << "no private mount namespace here";
  create_agent_ok();
  test::ReadOnlyFolder read_only(home.store_dir());
  ASSERT_TRUE(read_only.mounted());
  expect_writes_refused("readonly database");
}

TEST_F(StoreFaults, LockHeldByAnotherProcess) {
  create_agent_ok();
  ASSERT_TRUE(save_activity(slot, "before", "Coding", std::nullopt));
  sql(home.store_file(), "INSERT INTO config (key, value) VALUES ('auth_session', '{}')");
  LockHolder holder(home.store_file());
  ASSERT_TRUE(holder.locked()) << "the other process did not take the lock";
  expect_writes_refused("database is locked");
  // Reads fail too, rather than answering "no rows" or "signed out".
  auto log = get_activity_log(slot, std::nullopt);
  ASSERT_FALSE(log);
  EXPECT_EQ(log.error(), "database is locked");
  auto history = get_today_history(slot);
  ASSERT_FALSE(history);
  EXPECT_EQ(history.error(), "database is locked");
  auto session = auth::get_auth_session();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), "database is locked");
  auto synced = sync::cloud_sync(home.store_file(), sync::SyncOptions{});
  ASSERT_FALSE(synced) << *synced;
  EXPECT_EQ(synced.error(), "database is locked");
  holder.release();
  auto after = get_activity_log(slot, std::nullopt);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->size(), 1u);
}

TEST_F(StoreFaults, NoFileDescriptorsLeft) {
  create_agent_ok();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  // Every descriptor below the limit in use: the store cannot be opened.
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  auto saved = save_activity(slot, "d", "Coding", std::nullopt);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "unable to open database file");
}

TEST_F(StoreFaults, DamagedFileIsReportedAndNotWritten) {
  create_agent_ok();
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(save_activity(
        slot, "Editing the capture loop and its tests, report " + std::to_string(i) + std::string(200, '.'), "Coding",
        std::nullopt));
  auto size = std::filesystem::file_size(home.store_file());
  ASSERT_GT(size, 8u * 4096);
  {
    std::fstream f(home.store_file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>((size / 4096 / 2) * 4096));
    std::string garbage(4096, '\xa5');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  std::string before = file_bytes(home.store_file());
  auto created = initialize_agent(slot, sync_threads);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("is damaged"), std::string::npos) << created.error();
  ASSERT_TRUE(slot.agent) << "the agent is there, for reading";
  expect_writes_refused("is damaged");
  auto history = get_today_history(slot);
  ASSERT_FALSE(history) << history->entries.size() << " entries";
  EXPECT_EQ(file_bytes(home.store_file()), before);
}

}  // namespace
