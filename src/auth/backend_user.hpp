// The hosted-backend user lookup: who an access token belongs to, by GET /auth/v1/user.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "auth/session.hpp"

namespace ombrelith::auth {

struct BackendUserFailure {
  enum class Kind {
    Transport,  // the request could not be sent or was not answered in time
    Status,     // answered outside 200-299, or a token that cannot be sent (status 0)
    Parse,      // the body is not JSON
  };
  Kind kind;
  std::string message;  // the transport or parser text; empty for Status
  int status = 0;       // for Status
};

// One GET of `base_url` + "/auth/v1/user" with the `apikey` and `Authorization: Bearer` headers,
// 30 seconds allowed. A token holding a line break or NUL is refused as an invalid one, without a
// request. Each caller words its own messages for the failures.
std::expected<AuthUser, BackendUserFailure> fetch_backend_user(std::string_view base_url,
                                                               std::string_view publishable_key,
                                                               std::string_view access_token);

}  // namespace ombrelith::auth
