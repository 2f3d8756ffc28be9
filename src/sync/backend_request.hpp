// The request convention of every call to the hosted backend: the `apikey` header, the bearer
// token, the two `Prefer` values, one client per operation with the backend's time-out, answer
// bodies read as text, and the UTC timestamps the bodies carry.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "sync/backend_settings.hpp"

namespace ombrelith::sync {

inline constexpr const char* kPreferMinimal = "return=minimal";
inline constexpr const char* kPreferIgnoreDuplicates = "resolution=ignore-duplicates,return=minimal";

// `apikey` always; `Authorization: Bearer` when a token is given; `Prefer` when given. A JSON
// body adds its own `Content-Type`.
http::Headers backend_headers(const Backend& backend, std::optional<std::string_view> access_token,
                              std::optional<std::string_view> prefer = std::nullopt);

// A new blocking client with the backend's time-out; the failure is the client's error text.
Result<http::Client> backend_client(const Backend& backend);

// A failed backend request: the text the caller reports, and beside it whether the backend refused
// the token (HTTP 401, or a PostgREST JWT error code "PGRST3.." in the body), which a refresh may
// cure.
struct BackendFailure {
  enum class Kind { TokenRefused, Other };
  Kind kind = Kind::Other;
  std::string message;
  // What became of the request: answered with this status (0: no answer came), or never sent (no
  // client, or no connection could be made).
  int status = 0;
  bool sent = true;
};
template <class T>
using BackendResult = std::expected<T, BackendFailure>;

// The kind of failure an answer outside 200-299 is.
BackendFailure::Kind failure_kind(const http::Response& response);

// An answer body as text: invalid UTF-8 sequences become U+FFFD.
std::string body_text(const http::Response& response);

// The current UTC time in RFC 3339, with microseconds: "2025-03-04T05:06:07.123456Z".
std::string utc_now_rfc3339();

// A text in the debug form of an optional value: None, or Some("text") with the text quoted.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace ombrelith::sync
