// The sync threads, the per-store run lock and force_sync_now.
#include "sync/sync_thread.hpp"

#include <fmt/format.h>

#include <system_error>

#include "store/location.hpp"

namespace ombrelith::sync {

std::string store_key(const std::filesystem::path& db_path) {
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(db_path, ec);
  if (ec) resolved = std::filesystem::absolute(db_path, ec).lexically_normal();
  return resolved.string();
}

CloudSyncService::CloudSyncService(std::chrono::milliseconds interval) : interval_(interval) {}

CloudSyncService::~CloudSyncService() {
  std::map<std::string, std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  stopping_changed_.notify_all();
  for (auto& [key, thread] : threads)
    if (thread.joinable()) thread.join();
}

std::shared_ptr<std::mutex> CloudSyncService::run_lock(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto& slot = run_locks_[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

Result<void> CloudSyncService::start_thread(const std::filesystem::path& db_path) {
  std::string key = store_key(db_path);
  std::lock_guard lock(mutex_);
  if (stopping_ || threads_.contains(key)) return {};
  try {
    threads_.emplace(key, std::thread([this, db_path] { loop(db_path); }));
  } catch (const std::system_error& e) {
    return fail(e.what());
  }
  return {};
}

Result<std::string> CloudSyncService::run(const std::filesystem::path& db_path, const SyncOptions& options) {
  {
    std::lock_guard lock(mutex_);
    ++runs_in_progress_;
  }
  Result<std::string> result = [&] {
    auto lock = run_lock(store_key(db_path));
    std::lock_guard running(*lock);
    return cloud_sync(db_path, options);
  }();
  {
    std::lock_guard lock(mutex_);
    --runs_in_progress_;
  }
  runs_changed_.notify_all();
  return result;
}

bool CloudSyncService::wait_for_runs(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return runs_changed_.wait_for(lock, limit, [this] { return runs_in_progress_ == 0; });
}

std::size_t CloudSyncService::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void CloudSyncService::loop(const std::filesystem::path& db_path) {
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (stopping_changed_.wait_for(lock, interval_, [this] { return stopping_; })) return;
    }
    (void)run(db_path, SyncOptions::from_environment());  // the outcome is in the log lines
  }
}

Result<std::string> force_sync_now(CloudSyncService& service) {
  auto path = store::local_database_path();
  if (!path) return fail(fmt::format("Sync failed: {}", path.error()));
  auto report = service.run(*path, SyncOptions::from_environment());
  if (!report) return fail(fmt::format("Sync failed: {}", report.error()));
  return fmt::format("Sync Report:\n\n{}", *report);
}

}  // namespace ombrelith::sync
