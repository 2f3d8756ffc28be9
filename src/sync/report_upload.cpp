// The single report upload.
#include "sync/report_upload.hpp"

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "store/location.hpp"
#include "sync/backend_request.hpp"

namespace ombrelith::sync {

json::Json to_body(const ActivityReportUpload& r) {
  json::Json body = json::Json::object();
  body["captured_at"] = r.captured_at;
  body["category"] = r.category;
  body["description"] = r.description;
  body["duration_seconds"] = r.duration_seconds;
  body["jira_ticket_id"] = r.jira_ticket_id ? json::Json(*r.jira_ticket_id) : json::Json(nullptr);
  body["team_id"] = r.team_id ? json::Json(*r.team_id) : json::Json(nullptr);
  body["user_id"] = r.user_id;
  return body;
}

Result<void> upload_activity_report(const Backend& backend, const std::string& description, const std::string& category,
                                    const std::optional<std::string>& jira_ticket_id, std::int32_t duration_seconds) {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto session = load_user_session(*db);
  if (!session) return fail("Not logged in");
  ActivityReportUpload report{utc_now_rfc3339(), category,         description,     duration_seconds,
                              jira_ticket_id,    session->team_id, session->user_id};
  auto client = backend_client(backend);
  if (!client) return fail(std::move(client.error()));
  std::string url = backend.url + "/rest/v1/activity_reports";
  auto answer =
      client->post_json(url, to_body(report), backend_headers(backend, session->access_token, kPreferMinimal));
  if (!answer) return fail(std::move(answer.error().message));
  // Only a 2xx answer stored the report: a redirect (the client follows none here) or anything
  // else is a failure.
  if (!answer->success()) return fail(http::error_status_text(answer->status, url));
  return {};
}

}  // namespace ombrelith::sync
