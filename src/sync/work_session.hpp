// The work session that one cloud sync uploads: its body and the insert into work_sessions.
#pragma once

#include <cstdint>
#include <map>
#include <string>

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

// POST /rest/v1/work_sessions, dated now; "HTTP {status}: {body}" for an answer outside 200-299,
// with its kind.
BackendResult<void> upload_work_session(const Backend& backend, const UserSession& session, std::int32_t total,
                                        const std::string& summary, const Breakdown& categories,
                                        const Breakdown& tickets);

}  // namespace ombrelith::sync
