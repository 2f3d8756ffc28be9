// The signed-in account's names.
#pragma once

#include <optional>
#include <string>

namespace ombrelith::platform {

// The account's display name (the full name of its password entry); nothing when it has none or
// it is not valid UTF-8.
std::optional<std::string> account_display_name();

// The account's login name; nothing when it cannot be had or is not valid UTF-8.
std::optional<std::string> account_login_name();

}  // namespace ombrelith::platform
