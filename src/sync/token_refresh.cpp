// The token refresh.
#include "sync/token_refresh.hpp"

#include "core/http_status.hpp"
#include "core/log.hpp"
#include "sync/backend_request.hpp"

namespace ombrelith::sync {

Result<UserSession> refresh_backend_token(const Backend& backend, store::Connection& db, const UserSession& session) {
  if (!session.refresh_token) return fail("No refresh token available in session");
  log::info("Sync", "Attempting to refresh the backend token for: {}", session.email);
  auto client = backend_client(backend);
  if (!client) return fail(std::move(client.error()));
  auto answer =
      client->post_json(backend.url + "/auth/v1/token?grant_type=refresh_token",
                        json::Json{{"refresh_token", *session.refresh_token}}, backend_headers(backend, std::nullopt));
  if (!answer) return fail(std::move(answer.error().message));
  if (!answer->success()) {
    std::string body = body_text(*answer);
    log::info("Sync", "Refresh failed: {}", body);
    return fail(fmt::format("Refresh failed (HTTP {}): {}", http::status_text(answer->status), body));
  }
  auto value = answer->json();
  if (!value) return fail(std::move(value.error()));
  auto access = value->is_object() ? value->find("access_token") : value->end();
  if (access == value->end() || !access->is_string()) return fail("Missing access_token in refresh response");

  UserSession renewed = session;
  renewed.access_token = access->get<std::string>();
  if (auto refresh = value->find("refresh_token"); refresh != value->end() && refresh->is_string())
    renewed.refresh_token = refresh->get<std::string>();
  if (auto stored = store_user_session(db, renewed); !stored) return fail(std::move(stored.error()));
  return renewed;
}

}  // namespace ombrelith::sync
