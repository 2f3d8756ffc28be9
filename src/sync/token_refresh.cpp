// The token refresh, and how its result meets the stored session.
//
// A refresh takes a round trip to the backend, and the stored session may change meanwhile: the
// user signs out, another user signs in, or another refresh of the same user (the sync thread and
// a team command at once) stores its own renewed tokens first. So the renewed tokens are stored
// only if the stored session still belongs to the same user with the same tokens as when the
// refresh began, checked and written in one transaction; otherwise they are dropped. And when the
// refresh fails, a session of the same user that was renewed meanwhile is used in its place.
#include "sync/token_refresh.hpp"

#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "sync/backend_request.hpp"

namespace ombrelith::sync {
namespace {

constexpr const char* kSessionChanged =
    "The stored session changed during the token refresh; the renewed tokens are dropped";

bool same_tokens(const UserSession& a, const UserSession& b) {
  return a.user_id == b.user_id && a.access_token == b.access_token && a.refresh_token == b.refresh_token;
}

// A stored session of the same user whose tokens differ from those the refresh began with.
std::optional<UserSession> renewed_meanwhile(store::Connection& db, const UserSession& began) {
  auto current = peek_user_session(db);
  if (!current || current->user_id != began.user_id || same_tokens(*current, began)) return std::nullopt;
  return current;
}

// The error of a failed refresh, unless a session renewed meanwhile can stand in for its result.
Result<UserSession> failed(store::Connection& db, const UserSession& began, std::string error) {
  if (auto current = renewed_meanwhile(db, began)) {
    log::info("Sync", "Using the session renewed meanwhile for: {}", current->email);
    return *current;
  }
  return fail(std::move(error));
}

// Stores the renewed tokens if the stored session is still the one the refresh began with.
Result<UserSession> store_if_unchanged(store::Connection& db, const UserSession& began, const std::string& access,
                                       const std::optional<std::string>& refresh) {
  if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun.error()));
  auto current = peek_user_session(db);
  if (!current || !same_tokens(*current, began)) {
    (void)db.exec("ROLLBACK");
    log::line("Sync", kSessionChanged);
    return failed(db, began, kSessionChanged);
  }
  // The team or address may have been changed meanwhile; only the tokens are the refresh's.
  UserSession renewed = *current;
  renewed.access_token = access;
  if (refresh) renewed.refresh_token = refresh;
  auto stored = store_user_session(db, renewed);
  if (stored) stored = db.exec("COMMIT");
  if (!stored) {
    (void)db.exec("ROLLBACK");
    return fail(std::move(stored.error()));
  }
  return renewed;
}

}  // namespace

Result<UserSession> refresh_backend_token(const Backend& backend, store::Connection& db, const UserSession& session) {
  if (!session.refresh_token) return fail("No refresh token available in session");
  log::info("Sync", "Attempting to refresh the backend token for: {}", session.email);
  auto client = backend_client(backend);
  if (!client) return fail(std::move(client.error()));
  auto answer =
      client->post_json(backend.url + "/auth/v1/token?grant_type=refresh_token",
                        json::Json{{"refresh_token", *session.refresh_token}}, backend_headers(backend, std::nullopt));
  if (!answer) return failed(db, session, std::move(answer.error().message));
  if (!answer->success()) {
    std::string body = body_text(*answer);
    log::info("Sync", "Refresh failed: {}", body);
    return failed(db, session, fmt::format("Refresh failed (HTTP {}): {}", http::status_text(answer->status), body));
  }
  auto value = answer->json();
  if (!value) return failed(db, session, std::move(value.error()));
  auto access = value->is_object() ? value->find("access_token") : value->end();
  if (access == value->end() || !access->is_string())
    return failed(db, session, "Missing access_token in refresh response");
  std::optional<std::string> refresh;
  if (auto r = value->find("refresh_token"); r != value->end() && r->is_string()) refresh = r->get<std::string>();
  return store_if_unchanged(db, session, access->get<std::string>(), refresh);
}

}  // namespace ombrelith::sync
