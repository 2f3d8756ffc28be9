// Headers, clients and small texts shared by the backend requests.
#include "sync/backend_request.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "core/json.hpp"
#include "core/text.hpp"

namespace ombrelith::sync {

http::Headers backend_headers(const Backend& backend, std::optional<std::string_view> access_token,
                              std::optional<std::string_view> prefer) {
  http::Headers headers{{"apikey", backend.public_key}};
  if (access_token) headers.emplace_back("Authorization", "Bearer " + std::string(*access_token));
  if (prefer) headers.emplace_back("Prefer", std::string(*prefer));
  return headers;
}

Result<http::Client> backend_client(const Backend& backend) { return http::Client::create(backend.timeout); }

BackendFailure::Kind failure_kind(const http::Response& response) {
  bool refused = response.status == 401 || response.body.find("PGRST3") != std::string::npos;
  return refused ? BackendFailure::Kind::TokenRefused : BackendFailure::Kind::Other;
}

std::string body_text(const http::Response& response) { return text::lossy_utf8(response.body); }

std::string utc_now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return fmt::format("{}.{:06}Z", buf, micros);
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return fmt::format("Some({})", json::Json(*value).dump(-1, ' ', false, json::Json::error_handler_t::replace));
}

}  // namespace ombrelith::sync
