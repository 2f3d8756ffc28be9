// The process's cloud-sync threads and the lock per store that keeps runs apart. The application
// state owns one `CloudSyncService`: agent creation asks it for a sync thread, which it starts only
// when none runs for that store yet, and every run of `cloud_sync` (a thread's or force_sync_now's)
// goes through it, so two runs of one store never overlap: a second run waits for the first to end
// and then syncs whatever is still unsynced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"
#include "sync/cloud_sync.hpp"

namespace ombrelith::sync {

inline constexpr std::chrono::seconds kSyncInterval{600};

class CloudSyncService {
 public:
  // The interval between a thread's runs; only tests choose another than 600 seconds.
  explicit CloudSyncService(std::chrono::milliseconds interval = kSyncInterval);
  // Stops the threads (a run in progress ends first) and waits for them.
  ~CloudSyncService();
  CloudSyncService(const CloudSyncService&) = delete;
  CloudSyncService& operator=(const CloudSyncService&) = delete;

  // Starts the sync thread of the store at `db_path` unless one already runs: it sleeps the
  // interval, runs a sync with the backend settings of that moment, and again, until the process
  // ends. Fails with the system's text when no thread can be started.
  Result<void> start_thread(const std::filesystem::path& db_path);

  // Runs `cloud_sync` once, after any other run of the same store has ended.
  Result<std::string> run(const std::filesystem::path& db_path, const SyncOptions& options);

  std::size_t thread_count() const;

  // Waits until no run is in progress, at most `limit`; whether none is. For the end of the
  // process: an upload under way gets a moment to learn its answer.
  bool wait_for_runs(std::chrono::milliseconds limit);

 private:
  void loop(const std::filesystem::path& db_path);
  std::shared_ptr<std::mutex> run_lock(const std::string& key);

  std::chrono::milliseconds interval_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  int runs_in_progress_ = 0;
  std::condition_variable runs_changed_;
  std::map<std::string, std::shared_ptr<std::mutex>> run_locks_;
  std::map<std::string, std::thread> threads_;
};

// The store's key in the service: its absolute path with links resolved where they exist.
std::string store_key(const std::filesystem::path& db_path);

// The page command: a sync of the user's store now. "Sync Report:\n\n{report}", or the error
// "Sync failed: {text}".
Result<std::string> force_sync_now(CloudSyncService& service);

}  // namespace ombrelith::sync
