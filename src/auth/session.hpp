// The signed-in user and session records, and the one stored session: the config row auth_session.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::store {
class Connection;
}

namespace ombrelith::auth {

struct AuthUser {
  std::string id;
  std::string email;
  std::string display_name;
  std::optional<std::string> avatar_url;
  std::string provider;

  bool operator==(const AuthUser&) const = default;
};

struct AuthSession {
  AuthUser user;
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::string provider;

  bool operator==(const AuthSession&) const = default;
};

void to_json(json::Ordered& j, const AuthUser& user);
void to_json(json::Ordered& j, const AuthSession& session);

// The compact stored text of a session.
std::string session_text(const AuthSession& session);

// Reads a session from its JSON text: objects (any key order, unknown keys ignored) or arrays in
// field order; a key given twice anywhere makes the text unreadable.
Result<AuthSession> parse_session(std::string_view text);
Result<AuthSession> read_session(const json::Json& value);
Result<AuthUser> read_user(const json::Json& value);

// The stored session: an error text when the store cannot be opened, nothing when no readable
// session is stored.
Result<std::optional<AuthSession>> load_auth_session();

// What a sign-in stores beside its session, on the connection and in the transaction of the save.
using WriteBeside = std::function<Result<void>(store::Connection&)>;

// Stores the session, replacing any other, together with what `beside` writes, in one transaction:
// all of it or, on any failure, nothing. Fails with the store's message (the damage message for a
// damaged store). Logs "Session saved for: EMAIL" only once it is stored.
Result<void> save_auth_session(const AuthSession& session, const WriteBeside& beside = {});

// Removes the stored sign-in and hosted-backend sessions in one transaction (both or neither); the
// Jira link and the settings stay.
Result<void> logout();

// The stored sign-in as the modules beside sign-in see it (the Linear token, the hosted-backend
// session): each field when the record holds it as text, whatever else it holds or lacks.
struct SignInView {
  std::optional<std::string> provider;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> user_email;

  // A sign-in with the hosted backend ("google" or "manual").
  bool hosted() const { return provider == "google" || provider == "manual"; }
};

// The stored record's text as it stands: nothing when none is stored or it cannot be read.
std::optional<std::string> stored_sign_in_text(store::Connection& db);

// The view of a stored record's text; nothing when the text is not JSON (a key given twice
// included). A JSON value that is not an object gives an empty view.
std::optional<SignInView> view_sign_in(std::string_view text);

// Commands.
Result<std::optional<AuthSession>> get_auth_session();
Result<bool> is_logged_in();

}  // namespace ombrelith::auth
