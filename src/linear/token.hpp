// The Linear access token: the one of the stored sign-in session (config row auth_session, read as
// plain JSON), when that session is a Linear sign-in.
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::linear {

// The store's error text when it cannot be opened; "Not logged in with Linear" without a session
// or with another provider's; "Invalid session" when the stored text is not JSON; "No access token"
// when the session has no text access_token.
Result<std::string> get_linear_token();

}  // namespace ombrelith::linear
