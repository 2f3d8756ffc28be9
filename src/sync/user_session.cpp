// The user session record, its load with the derive, merge and skip paths, and its writers.
#include "sync/user_session.hpp"

#include <openssl/sha.h>

#include "auth/session.hpp"
#include "core/base64.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::sync {
namespace {

constexpr store::ConfigKey kSessionKey = store::kUserSessionKey;
constexpr store::ConfigKey kSignInKey = store::kUserSessionSignInKey;

// The sign-in's tokens as they stand in auth_session.
struct SignInTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

std::optional<SignInTokens> sign_in_tokens(const auth::SignInView& sign_in) {
  if (!sign_in.access_token) return std::nullopt;
  return SignInTokens{*sign_in.access_token, sign_in.refresh_token};
}

// SHA-256 of the two tokens in hex; the token texts themselves are never stored twice.
std::string fingerprint(const SignInTokens& tokens) {
  std::string material = tokens.access_token;
  material.push_back('\0');
  if (tokens.refresh_token) material += "r:" + *tokens.refresh_token;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(material.data()), material.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

// The fingerprint of the hosted-backend sign-in stored now, or empty text when there is none.
std::string current_sign_in_fingerprint(store::Connection& db) {
  auto text = auth::stored_sign_in_text(db);
  if (!text) return {};
  auto sign_in = auth::view_sign_in(*text);
  if (!sign_in || !sign_in->hosted()) return {};
  auto tokens = sign_in_tokens(*sign_in);
  return tokens ? fingerprint(*tokens) : std::string();
}

// The `iat` claim of a JWT, when the token is one.
std::optional<std::int64_t> issued_at(const std::string& token) {
  auto first = token.find('.');
  if (first == std::string::npos) return std::nullopt;
  auto second = token.find('.', first + 1);
  if (second == std::string::npos) return std::nullopt;
  auto payload = base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return std::nullopt;
  auto claims = json::parse_strict(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
  if (!claims || !claims->is_object()) return std::nullopt;
  auto iat = claims->find("iat");
  if (iat == claims->end() || !iat->is_number_integer()) return std::nullopt;
  return iat->get<std::int64_t>();
}

bool tokens_fresher(store::Connection& db, const UserSession& stored, const SignInTokens& sign_in) {
  bool equal = sign_in.access_token == stored.access_token &&
               (!sign_in.refresh_token || sign_in.refresh_token == stored.refresh_token);
  if (equal) return false;
  if (auto recorded = store::read_config(db, kSignInKey)) return *recorded != fingerprint(sign_in);
  // Written before the fingerprint was kept: only a later-issued sign-in token wins.
  auto signed_in = issued_at(sign_in.access_token);
  auto held = issued_at(stored.access_token);
  return signed_in && held && *signed_in > *held;
}

}  // namespace

void to_json(json::Ordered& j, const UserSession& s) {
  j = json::Ordered::object();
  j["user_id"] = s.user_id;
  j["team_id"] = json::or_null(s.team_id);
  j["access_token"] = s.access_token;
  j["refresh_token"] = json::or_null(s.refresh_token);
  j["email"] = s.email;
}

std::string user_session_text(const UserSession& session) {
  json::Ordered j;
  to_json(j, session);
  return json::to_text(j);
}

Result<UserSession> read_user_session(const json::Json& value) {
  auto r = json::RecordReader::open(value, "struct UserSession",
                                    {"user_id", "team_id", "access_token", "refresh_token", "email"});
  if (!r) return fail(std::move(r.error()));
  auto user_id = r->text("user_id");
  if (!user_id) return fail(std::move(user_id.error()));
  auto team_id = r->optional_text("team_id");
  if (!team_id) return fail(std::move(team_id.error()));
  auto access = r->text("access_token");
  if (!access) return fail(std::move(access.error()));
  auto refresh = r->optional_text("refresh_token");
  if (!refresh) return fail(std::move(refresh.error()));
  auto email = r->text("email");
  if (!email) return fail(std::move(email.error()));
  return UserSession{std::move(*user_id), std::move(*team_id), std::move(*access), std::move(*refresh),
                     std::move(*email)};
}

Result<UserSession> parse_user_session(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return fail(std::move(value.error()));
  return read_user_session(*value);
}

namespace {

// The session row and the sign-in fingerprint, in one statement.
Result<void> write_session(store::Connection& db, const UserSession& session) {
  auto stmt = db.prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2), (?3, ?4)");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto r = stmt->bind(1, kSessionKey.name); !r) return r;
  if (auto r = stmt->bind(2, std::string_view(user_session_text(session))); !r) return r;
  if (auto r = stmt->bind(3, kSignInKey.name); !r) return r;
  if (auto r = stmt->bind(4, std::string_view(current_sign_in_fingerprint(db))); !r) return r;
  return stmt->run();
}

}  // namespace

namespace {

// load_user_session, and its quiet form for peek_user_session: no log line and no write.
std::optional<UserSession> resolve_user_session(store::Connection& db, bool quiet) {
  std::optional<UserSession> stored;
  auto stored_text = store::read_config(db, kSessionKey);
  if (stored_text)
    if (auto session = parse_user_session(*stored_text)) stored = std::move(*session);

  auto auth_text = auth::stored_sign_in_text(db);
  if (!auth_text) return stored;
  auto sign_in = auth::view_sign_in(*auth_text);
  if (!sign_in) return stored;
  std::string provider = sign_in->provider.value_or("");
  bool hosted = sign_in->hosted();

  if (!stored) {
    if (!hosted) {
      if (!quiet) log::info("Sync", "auth_session is {} (not Supabase), no user_session available", provider);
      return std::nullopt;
    }
    auto tokens = sign_in_tokens(*sign_in);
    if (!sign_in->user_id || !sign_in->user_email || !tokens) return std::nullopt;
    return UserSession{*sign_in->user_id, std::nullopt, tokens->access_token, tokens->refresh_token,
                       *sign_in->user_email};
  }

  if (!hosted) {
    if (!quiet) log::info("Sync", "Skipping auth_session merge (provider: {})", provider);
    return stored;
  }
  auto tokens = sign_in_tokens(*sign_in);
  if (!tokens || !tokens_fresher(db, *stored, *tokens)) return stored;
  if (!quiet) log::line("Sync", "Merging fresher Supabase tokens into user_session");
  stored->access_token = tokens->access_token;
  if (tokens->refresh_token) stored->refresh_token = tokens->refresh_token;
  // Written only over the row and sign-in it was merged from: a sign-out or another write made
  // since they were read wins. A failed write is ignored; the merged session is still returned.
  if (!quiet && db.exec("BEGIN IMMEDIATE")) {
    bool unchanged = store::read_config(db, kSessionKey) == stored_text && auth::stored_sign_in_text(db) == auth_text;
    if (unchanged && write_session(db, *stored) && db.exec("COMMIT")) return stored;
    (void)db.exec("ROLLBACK");
  }
  return stored;
}

}  // namespace

std::optional<UserSession> load_user_session(store::Connection& db) { return resolve_user_session(db, false); }

std::optional<UserSession> peek_user_session(store::Connection& db) { return resolve_user_session(db, true); }

Result<void> store_user_session(store::Connection& db, const UserSession& session) {
  // The access token goes into the header of every backend request.
  if (!http::is_header_safe(session.access_token))
    return fail("Invalid token: the access token holds a line break or NUL character");
  if (auto r = write_session(db, session); !r) return r;
  log::info("Sync", "User session saved for: {}", session.email);
  return {};
}

Result<void> save_user_session(const UserSession& session) {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  return store_user_session(*db, session);
}

Result<void> clear_user_session() {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  if (auto r = store::delete_config(*db, kSessionKey); !r) return r;
  log::line("Sync", "User session cleared");
  return {};
}

Result<std::optional<UserSession>> get_current_user() {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto session = load_user_session(*db);
  if (auto healthy = db->healthy(); !healthy) return fail(std::move(healthy.error()));
  return session;
}

}  // namespace ombrelith::sync
