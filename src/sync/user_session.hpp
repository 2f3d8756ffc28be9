// The user's hosted-backend session: the record, its stored form (the config row user_session),
// and how it is kept in step with the sign-in session (the row auth_session).
//
// Which tokens are fresher. Beside user_session the store keeps the row user_session_sign_in: a
// fingerprint (SHA-256) of the sign-in tokens that stood in auth_session when user_session was last
// written. Every write of user_session writes it too, in the same statement. A hosted-backend
// sign-in's tokens count as fresher exactly when they differ from the stored session's and their
// fingerprint differs from the recorded one: the sign-in was completed after the session was
// written. Tokens that a refresh stored after the sign-in stay, because that write recorded the
// sign-in's fingerprint. A row written before the fingerprint existed falls back to the tokens
// themselves: the sign-in is fresher when both access tokens are JWTs and the sign-in's was issued
// later (`iat`); otherwise the stored tokens stay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "store/connection.hpp"

namespace ombrelith::sync {

struct UserSession {
  std::string user_id;
  std::optional<std::string> team_id;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string email;

  bool operator==(const UserSession&) const = default;
};

void to_json(json::Ordered& j, const UserSession& session);
std::string user_session_text(const UserSession& session);

// Objects in any key order (unknown keys ignored) or the array of the five values; a key given
// twice makes the text unreadable.
Result<UserSession> read_user_session(const json::Json& value);
Result<UserSession> parse_user_session(std::string_view text);

// The stored session kept in step with the sign-in, derived from a hosted-backend sign-in when none
// is stored; nothing on any problem. May write a merged session on this connection.
std::optional<UserSession> load_user_session(store::Connection& db);

// The session load_user_session would give now, without its log lines and without writing.
std::optional<UserSession> peek_user_session(store::Connection& db);

// Writes the session (and the sign-in fingerprint) on this connection; the store's error text on
// failure. Logs "[Sync] User session saved for: EMAIL". An access token holding a line break or NUL
// is refused and nothing is written.
Result<void> store_user_session(store::Connection& db, const UserSession& session);

// Commands, each on its own connection to the store.
Result<void> save_user_session(const UserSession& session);
Result<void> clear_user_session();
Result<std::optional<UserSession>> get_current_user();

}  // namespace ombrelith::sync
