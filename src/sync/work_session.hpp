// The work session that one cloud sync uploads: its body, the insert into work_sessions, and the
// lookup that tells whether a work session sent earlier reached the backend.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "sync/backend_request.hpp"
#include "sync/backend_settings.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {

// Seconds per activity type or per ticket.
using Breakdown = std::map<std::string, std::int32_t>;

struct WorkSession {
  Breakdown category_breakdown;
  std::string created_at;  // UTC, RFC 3339
  std::int32_t duration_seconds = 0;
  Breakdown jira_breakdown;
  std::string session_date;  // local, %Y-%m-%d
  std::string summary;
  std::optional<std::string> team_id;
  std::string user_id;
};

// The body, keys in alphabetical order.
json::Json to_body(const WorkSession& session);

// POST /rest/v1/work_sessions with the body text exactly as given; "HTTP {status}: {body}" for an
// answer outside 200-299, with its kind.
BackendResult<void> post_work_session(const Backend& backend, std::string_view access_token,
                                      const std::string& body_text);

// Whether the backend holds the user's work session created at `created_at` (a select of that one
// row); the failure as for the upload.
BackendResult<bool> work_session_exists(const Backend& backend, std::string_view access_token,
                                        const std::string& user_id, const std::string& created_at);

}  // namespace ombrelith::sync
