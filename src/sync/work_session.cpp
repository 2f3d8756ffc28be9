// The work-session body, its upload and its lookup.
#include "sync/work_session.hpp"

#include <fmt/format.h>

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/url_encoding.hpp"
#include "sync/backend_request.hpp"

namespace ombrelith::sync {
namespace {

constexpr const char* kPath = "/rest/v1/work_sessions";

std::unexpected<BackendFailure> not_sent(std::string message) {
  return std::unexpected(BackendFailure{BackendFailure::Kind::Other, std::move(message), 0, false});
}

std::unexpected<BackendFailure> unanswered(http::RequestError error) {
  bool sent = error.kind != http::FailureKind::Connect;
  return std::unexpected(BackendFailure{BackendFailure::Kind::Other, std::move(error.message), 0, sent});
}

std::unexpected<BackendFailure> refused(const http::Response& answer) {
  return std::unexpected(BackendFailure{failure_kind(answer),
                                        fmt::format("HTTP {}: {}", http::status_text(answer.status), body_text(answer)),
                                        answer.status, true});
}

}  // namespace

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

BackendResult<void> post_work_session(const Backend& backend, std::string_view access_token,
                                      const std::string& body_text) {
  auto client = backend_client(backend);
  if (!client) return not_sent(std::move(client.error()));
  http::Headers headers = backend_headers(backend, access_token, kPreferMinimal);
  headers.emplace_back("Content-Type", "application/json");
  auto answer = client->send("POST", backend.url + kPath, headers, body_text);
  if (!answer) return unanswered(std::move(answer.error()));
  if (answer->success()) return {};
  return refused(*answer);
}

BackendResult<bool> work_session_exists(const Backend& backend, std::string_view access_token,
                                        const std::string& user_id, const std::string& created_at) {
  auto client = backend_client(backend);
  if (!client) return not_sent(std::move(client.error()));
  std::string url = backend.url + kPath + "?select=created_at&user_id=eq." + http::percent_encode(user_id) +
                    "&created_at=eq." + http::percent_encode(created_at);
  auto answer = client->get(url, backend_headers(backend, access_token));
  if (!answer) return unanswered(std::move(answer.error()));
  if (!answer->success()) return refused(*answer);
  auto rows = answer->json();
  if (!rows || !rows->is_array())
    return std::unexpected(BackendFailure{BackendFailure::Kind::Other,
                                          "the backend's answer to the work-session lookup is not a JSON array",
                                          answer->status, true});
  return !rows->empty();
}

}  // namespace ombrelith::sync
