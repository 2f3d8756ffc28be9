// The hosted-backend user lookup.
#include "auth/backend_user.hpp"

#include <chrono>

#include "auth/user_mapping.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"

namespace ombrelith::auth {

std::expected<AuthUser, BackendUserFailure> fetch_backend_user(std::string_view base_url,
                                                               std::string_view publishable_key,
                                                               std::string_view access_token) {
  using Kind = BackendUserFailure::Kind;
  if (!http::is_header_safe(access_token)) return std::unexpected(BackendUserFailure{Kind::Status, "", 0});
  auto http = http::Client::create(std::chrono::seconds(30));
  if (!http) return std::unexpected(BackendUserFailure{Kind::Transport, std::move(http.error())});
  auto response =
      http->get(std::string(base_url) + "/auth/v1/user",
                {{"apikey", std::string(publishable_key)}, {"Authorization", "Bearer " + std::string(access_token)}});
  if (!response) return std::unexpected(BackendUserFailure{Kind::Transport, std::move(response.error().message)});
  if (!response->success()) return std::unexpected(BackendUserFailure{Kind::Status, "", response->status});
  auto body = response->json();
  if (!body) return std::unexpected(BackendUserFailure{Kind::Parse, std::move(body.error())});
  return backend_user_from(*body);
}

}  // namespace ombrelith::auth
