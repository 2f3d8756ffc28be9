// The Linear access token: the one of the stored sign-in session when that session is a Linear sign-in, else the Linear
// link's token (config row linear_access_token) kept beside a sign-in with another provider.
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::linear {

// The store's error text when it cannot be opened. A Linear sign-in gives its token, or "No access
// token" when it has no text access_token. Otherwise the link's token when there is one; without
// it, "Invalid session" when the stored session is not JSON, else "Not logged in with Linear".
Result<std::string> get_linear_token();

}  // namespace ombrelith::linear
