// The work-session body and its upload.
#include "sync/work_session.hpp"

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "sync/backend_request.hpp"

namespace ombrelith::sync {

json::Json to_body(const WorkSession& s) {
  json::Json body = json::Json::object();
  body["category_breakdown"] = json::Json(s.category_breakdown);
  body["created_at"] = s.created_at;
  body["duration_seconds"] = s.duration_seconds;
  body["jira_breakdown"] = json::Json(s.jira_breakdown);
  body["session_date"] = s.session_date;
  body["summary"] = s.summary;
  body["team_id"] = s.team_id ? json::Json(*s.team_id) : json::Json(nullptr);
  body["user_id"] = s.user_id;
  return body;
}

BackendResult<void> upload_work_session(const Backend& backend, const UserSession& session, std::int32_t total,
                                        const std::string& summary, const Breakdown& categories,
                                        const Breakdown& tickets) {
  auto other = [](std::string message) {
    return std::unexpected(BackendFailure{BackendFailure::Kind::Other, std::move(message)});
  };
  auto client = backend_client(backend);
  if (!client) return other(std::move(client.error()));
  WorkSession work{categories,          utc_now_rfc3339(), total,           tickets,
                   local_time::today(), summary,           session.team_id, session.user_id};
  auto answer = client->post_json(backend.url + "/rest/v1/work_sessions", to_body(work),
                                  backend_headers(backend, session.access_token, kPreferMinimal));
  if (!answer) return other(std::move(answer.error().message));
  if (answer->success()) return {};
  return std::unexpected(BackendFailure{
      failure_kind(*answer), fmt::format("HTTP {}: {}", http::status_text(answer->status), body_text(*answer))});
}

}  // namespace ombrelith::sync
