// Work sessions held in the store while they are sent: a batch's body is stored, and its reports
// tied to it, before the request goes out; the reports are marked synced, and the upload dropped,
// in one transaction once the backend is known to hold it. An upload whose answer was lost (a
// closed window, a kill, a time-out) is therefore still there at the next run, which asks the
// backend instead of sending the reports twice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "store/connection.hpp"

namespace ombrelith::sync {

struct PendingUpload {
  std::int64_t id = 0;
  std::string user_id;
  std::string created_at;
  std::string body;  // the exact text that was sent
  std::int64_t reports = 0;
};

// Stores the upload and ties the reports to it, in one transaction; its id.
Result<std::int64_t> hold_upload(store::Connection& db, const std::string& user_id, const std::string& created_at,
                                 const std::string& body, const std::vector<std::int64_t>& report_ids);

// The user's held uploads, oldest first.
Result<std::vector<PendingUpload>> held_uploads(store::Connection& db, const std::string& user_id);

// Marks the upload's reports synced and drops it, in one transaction, trying up to `attempts` times
// (each waiting out the busy time-out); the store's error text when the last attempt fails.
Result<void> complete_upload(store::Connection& db, std::int64_t upload_id, int attempts);

// Drops the upload and frees its reports for later runs, in one transaction: for an upload the
// backend answered it did not take.
Result<void> release_upload(store::Connection& db, std::int64_t upload_id);

}  // namespace ombrelith::sync
