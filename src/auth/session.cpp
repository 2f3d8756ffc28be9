// Sign-in records and the stored session.
#include "auth/session.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::auth {

void to_json(json::Ordered& j, const AuthUser& u) {
  j = json::Ordered::object();
  j["id"] = u.id;
  j["email"] = u.email;
  j["display_name"] = u.display_name;
  j["avatar_url"] = json::or_null(u.avatar_url);
  j["provider"] = u.provider;
}

void to_json(json::Ordered& j, const AuthSession& s) {
  j = json::Ordered::object();
  json::Ordered user;
  to_json(user, s.user);
  j["user"] = std::move(user);
  j["access_token"] = s.access_token;
  j["refresh_token"] = json::or_null(s.refresh_token);
  j["provider"] = s.provider;
}

std::string session_text(const AuthSession& session) {
  json::Ordered j;
  to_json(j, session);
  return json::to_text(j);
}

Result<AuthUser> read_user(const json::Json& value) {
  auto r =
      json::RecordReader::open(value, "struct AuthUser", {"id", "email", "display_name", "avatar_url", "provider"});
  if (!r) return fail(std::move(r.error()));
  AuthUser u;
  auto id = r->text("id");
  if (!id) return fail(std::move(id.error()));
  auto email = r->text("email");
  if (!email) return fail(std::move(email.error()));
  auto name = r->text("display_name");
  if (!name) return fail(std::move(name.error()));
  auto avatar = r->optional_text("avatar_url");
  if (!avatar) return fail(std::move(avatar.error()));
  auto provider = r->text("provider");
  if (!provider) return fail(std::move(provider.error()));
  return AuthUser{std::move(*id), std::move(*email), std::move(*name), std::move(*avatar), std::move(*provider)};
}

Result<AuthSession> read_session(const json::Json& value) {
  auto r = json::RecordReader::open(value, "struct AuthSession", {"user", "access_token", "refresh_token", "provider"});
  if (!r) return fail(std::move(r.error()));
  auto user = r->required("user", read_user);
  if (!user) return fail(std::move(user.error()));
  auto access = r->text("access_token");
  if (!access) return fail(std::move(access.error()));
  auto refresh = r->optional_text("refresh_token");
  if (!refresh) return fail(std::move(refresh.error()));
  auto provider = r->text("provider");
  if (!provider) return fail(std::move(provider.error()));
  return AuthSession{std::move(*user), std::move(*access), std::move(*refresh), std::move(*provider)};
}

Result<AuthSession> parse_session(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return fail(std::move(value.error()));
  return read_session(*value);
}

Result<std::optional<AuthSession>> load_auth_session() {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto stmt = db->prepare("SELECT value FROM config WHERE key = 'auth_session'");
  // A store that cannot be read (busy, failing, damaged) is an error, never "signed out".
  if (!stmt) {
    if (auto healthy = db->healthy(); !healthy) return fail(std::move(healthy.error()));
    return std::optional<AuthSession>{};
  }
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<AuthSession>{};
  auto text = stmt->text(0);
  if (!text) return std::optional<AuthSession>{};
  auto session = parse_session(*text);
  if (!session) return std::optional<AuthSession>{};
  return std::optional<AuthSession>(std::move(*session));
}

std::optional<std::string> stored_sign_in_text(store::Connection& db) {
  return store::read_config(db, store::kAuthSessionKey);
}

std::optional<SignInView> view_sign_in(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::nullopt;
  auto text_at = [&](std::initializer_list<std::string_view> path) {
    const std::string* found = json::string_at(*value, path);
    return found != nullptr ? std::optional<std::string>(*found) : std::nullopt;
  };
  return SignInView{text_at({"provider"}), text_at({"access_token"}), text_at({"refresh_token"}),
                    text_at({"user", "id"}), text_at({"user", "email"})};
}

namespace {

Result<void> store_session(const AuthSession& session, const WriteBeside& beside) {
  auto db = store::open_local_database_for_writing();
  if (!db) return fail(std::move(db.error()));
  return db->write_transaction([&]() -> Result<void> {
    if (auto written = store::write_config(*db, store::kAuthSessionKey, session_text(session)); !written)
      return written;
    return beside ? beside(*db) : Result<void>{};
  });
}

}  // namespace

Result<void> save_auth_session(const AuthSession& session, const WriteBeside& beside) {
  auto saved = store_session(session, beside);
  if (!saved) {
    log::info("Auth", "Session not saved: {}", saved.error());
    return saved;
  }
  log::info("Auth", "Session saved for: {}", session.user.email);
  return {};
}

Result<void> logout() {
  auto cleared = []() -> Result<void> {
    auto db = store::open_local_database_for_writing();
    if (!db) return fail(std::move(db.error()));
    // The hosted-backend session belongs to the sign-in: it goes with it, never one without the other.
    return db->write_transaction([&]() -> Result<void> {
      if (auto r = store::delete_config(*db, store::kAuthSessionKey); !r) return r;
      return store::delete_config(*db, store::kUserSessionKey);
    });
  }();
  if (!cleared) {
    log::info("Auth", "Not logged out: {}", cleared.error());
    return cleared;
  }
  log::line("Auth", "Logged out (cleared auth_session + user_session)");
  return {};
}

Result<std::optional<AuthSession>> get_auth_session() { return load_auth_session(); }

Result<bool> is_logged_in() {
  auto session = load_auth_session();
  if (!session) return fail(std::move(session.error()));
  return session->has_value();
}

}  // namespace ombrelith::auth
