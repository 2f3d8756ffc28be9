// Single values of the config table by key, on a connection the caller holds: the keys of the
// sign-in, the hosted-backend session, the tracker links and the settings, each a named ConfigKey,
// read and written one statement at a time with the key always a bound parameter. Writes return
// the store's failure; inside a caller's write transaction they are all or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/connection.hpp"

namespace ombrelith::store {

// A key of the config table. Only the names below exist: no key is ever made from outside input.
struct ConfigKey {
  std::string_view name;
};

// The stored sign-in session.
inline constexpr ConfigKey kAuthSessionKey{"auth_session"};
// The hosted-backend session, and the fingerprint of the sign-in it was last written beside.
inline constexpr ConfigKey kUserSessionKey{"user_session"};
inline constexpr ConfigKey kUserSessionSignInKey{"user_session_sign_in"};
// The Jira link.
inline constexpr ConfigKey kJiraAccessTokenKey{"jira_access_token"};
inline constexpr ConfigKey kJiraRefreshTokenKey{"jira_refresh_token"};
inline constexpr ConfigKey kJiraCloudIdKey{"jira_cloud_id"};
// The Linear link's access token, kept beside the sign-in session when Linear is linked as a task
// source while signed in with another provider.
inline constexpr ConfigKey kLinearLinkTokenKey{"linear_access_token"};
// The developer's name of the settings, also written by the Jira profile fetch.
inline constexpr ConfigKey kDevNameKey{"dev_name"};

// One value to write under its key.
struct ConfigEntry {
  ConfigKey key;
  std::string value;
};

// The key's value as text; nothing for no row, a NULL or non-text value, or any SQL failure (a
// reader that must tell a failing store from "nothing stored" checks the connection's health).
std::optional<std::string> read_config(Connection& db, ConfigKey key);

// INSERT OR REPLACE of one key; the store's message when it is not stored.
Result<void> write_config(Connection& db, ConfigKey key, std::string_view value);

// Writes each entry in order; stops at the first that is not stored and gives its message. Run it
// inside Connection::write_transaction for all or nothing.
Result<void> write_configs(Connection& db, const std::vector<ConfigEntry>& entries);

// Deletes the key's row (none there is no failure); the store's message when it cannot.
Result<void> delete_config(Connection& db, ConfigKey key);

}  // namespace ombrelith::store
