// Single values of the config table by key, on a connection the caller holds: the sign-in and
// tracker keys (auth_session, the Jira link's tokens and site, dev_name) read and written one
// statement at a time, the key always a bound parameter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/connection.hpp"

namespace ombrelith::store {

// The Linear link's access token, kept beside the sign-in session when Linear is linked as a task
// source while signed in with another provider.
inline constexpr const char* kLinearLinkTokenKey = "linear_access_token";

// The key's value as text; nothing for no row, a NULL or non-text value, or any SQL failure.
std::optional<std::string> read_config(Connection& db, std::string_view key);

// INSERT OR REPLACE of one key; a failure is ignored.
void write_config(Connection& db, std::string_view key, std::string_view value);

}  // namespace ombrelith::store
