// One cloud sync run: the first 50 readable unsynced reports summarised by the local model, their
// durations added up per category and per ticket, uploaded as one work session under the user's
// session (with one token refresh on an authorisation failure), and marked synced only once the
// backend has taken them. Without a summary nothing is uploaded and the reports wait for the next
// run; marking waits out a held store lock a few times, and a marking that still fails is reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/connection.hpp"
#include "sync/backend_settings.hpp"
#include "sync/work_session.hpp"

namespace ombrelith::sync {

inline constexpr int kBatchLimit = 50;
inline constexpr std::chrono::seconds kSummaryTimeout{60};
inline constexpr const char* kSummaryFailed = "Summary generation failed";
inline constexpr int kMarkAttempts = 3;

struct SyncOptions {
  Backend backend;
  std::chrono::milliseconds summary_timeout = kSummaryTimeout;
  int mark_attempts = kMarkAttempts;

  // The backend settings as they stand now; the summary's 60 seconds.
  static SyncOptions from_environment();
};

// The readable unsynced rows of one run, added up.
struct SyncBatch {
  std::vector<std::int64_t> ids;
  std::string task_list;
  Breakdown categories;
  Breakdown tickets;
  std::int32_t total = 0;
};

// Reads the batch; fails only when the query cannot be prepared.
Result<SyncBatch> read_sync_batch(store::Connection& db);

// The summary prompt around a task list.
std::string summary_prompt(const std::string& task_list);

// The model's summary; on any failure "Summary generation failed: " and what went wrong.
Result<std::string> summarize(const std::string& task_list, std::chrono::milliseconds timeout);

// Marks the rows synced, trying up to `attempts` times (each waiting out the busy time-out); the
// store's error text when the last attempt fails.
Result<void> mark_synced(store::Connection& db, const std::vector<std::int64_t>& ids, int attempts = kMarkAttempts);

// A report text; an error text when the store cannot be opened or read, when no summary could be
// made (nothing is uploaded), or when the uploaded reports could not be marked synced.
Result<std::string> cloud_sync(const std::filesystem::path& db_path, const SyncOptions& options);

}  // namespace ombrelith::sync
