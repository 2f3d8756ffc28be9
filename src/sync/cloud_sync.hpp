// One cloud sync run, for the signed-in account only:
// 1. Work sessions sent earlier whose answer never arrived (held in the store, see pending_upload)
//    are looked up on the backend: found, their reports are marked synced; missing, the same body
//    is sent again.
// 2. The first 50 readable unsynced reports of the account (and reports recorded without one) are
//    split by the team they were recorded under and by their local day; each part is summarised by
//    the local model, its durations added up per category and per ticket, held in the store, sent
//    as one work session (with one token refresh on an authorisation failure), and marked synced
//    once the backend has taken it.
// Without a summary nothing more is uploaded and the reports wait for the next run. Reports of
// another account wait in the store for that account. A run holds a lock beside the store that
// every process respects, so two agents never send the same reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/connection.hpp"
#include "sync/backend_settings.hpp"
#include "sync/user_session.hpp"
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

// The readable unsynced rows of one team and one local day, added up.
struct SyncBatch {
  std::vector<std::int64_t> ids;
  std::string task_list;
  Breakdown categories;
  Breakdown tickets;
  std::int32_t total = 0;
  std::string session_date;            // the local day of the reports, %Y-%m-%d
  std::optional<std::string> team_id;  // the team they were recorded under
};

// The first 50 readable unsynced rows of `session`'s account (and rows without an account, which
// take the session's team) that no held upload carries, as batches by team and local day, in the
// order of their first rows; fails only when the query cannot be prepared.
Result<std::vector<SyncBatch>> read_sync_batches(store::Connection& db, const UserSession& session);

// The summary prompt around a task list.
std::string summary_prompt(const std::string& task_list);

// The model's summary; on any failure "Summary generation failed: " and what went wrong.
Result<std::string> summarize(const std::string& task_list, std::chrono::milliseconds timeout);

// A report text; an error text when the store cannot be opened or read, when no summary could be
// made (nothing more is uploaded), or when uploaded reports could not be marked synced (the next
// run marks them).
Result<std::string> cloud_sync(const std::filesystem::path& db_path, const SyncOptions& options);

}  // namespace ombrelith::sync
