// Building the signed-in user from an identity provider's or the hosted backend's user answer:
// a field counts only when it is a JSON string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "core/json_fwd.hpp"

namespace ombrelith::auth {

// "linear": data.viewer.{id,email,name,avatarUrl}; "google": sub, email, name, picture;
// "jira": account_id, email, name, picture. Missing texts are empty; a missing avatar is absent.
AuthUser provider_user_from(std::string_view provider, const json::Json& answer);

// The hosted backend's /auth/v1/user answer: id, email, user_metadata.full_name else
// user_metadata.name else "User", user_metadata.avatar_url; provider "google".
AuthUser backend_user_from(const json::Json& answer);

}  // namespace ombrelith::auth
