// One activity report sent straight to the backend's activity_reports table, bypassing the store
// and the summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "sync/backend_settings.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {

struct ActivityReportUpload {
  std::string captured_at;  // UTC, RFC 3339
  std::string category;
  std::string description;
  std::int32_t duration_seconds = 0;
  std::optional<std::string> jira_ticket_id;
  std::optional<std::string> team_id;
  std::string user_id;
};

// The body, keys in alphabetical order.
json::Json to_body(const ActivityReportUpload& report);

// The command: "Not logged in" without a session; the client's error-status text for any answer
// outside 200-299. No refresh, no retry.
Result<void> upload_activity_report(const Backend& backend, const std::string& description, const std::string& category,
                                    const std::optional<std::string>& jira_ticket_id, std::int32_t duration_seconds);

}  // namespace ombrelith::sync
