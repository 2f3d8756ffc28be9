// Team memberships, the active team and joining by invitation.
#include "sync/teams.hpp"

#include <glib.h>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url_encoding.hpp"
#include "store/location.hpp"
#include "sync/backend_request.hpp"
#include "sync/token_refresh.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::sync {
namespace {

// One command's requests: the bearer token, replaced by a refresh for every later request.
class TeamRequests {
 public:
  TeamRequests(const Backend& backend, store::Connection& db, const UserSession& session, http::Client& client)
      : backend_(backend), db_(db), session_(session), client_(client), bearer_(session.access_token) {}

  // Sends the request; on 401 or 403, refreshes with the command's first session and sends it
  // once more. The refresh's own failure is dropped: the first answer stands. `announce` logs the
  // refresh.
  http::Outcome send_with_refresh(std::string_view method, const std::string& url,
                                  const std::optional<json::Json>& body, std::optional<std::string_view> prefer,
                                  bool announce = false) {
    auto answer = send(method, url, body, prefer);
    if (!answer || (answer->status != 401 && answer->status != 403)) return answer;
    if (announce)
      log::info("Team", "JWT might be expired (HTTP {}), attempting refresh...", http::status_text(answer->status));
    auto renewed = refresh_backend_token(backend_, db_, session_);
    if (!renewed) return answer;
    bearer_ = renewed->access_token;
    return send(method, url, body, prefer);
  }

  http::Outcome send(std::string_view method, const std::string& url, const std::optional<json::Json>& body,
                     std::optional<std::string_view> prefer) {
    http::Headers headers = backend_headers(backend_, bearer_, prefer);
    if (!body) return client_.send(method, url, headers, std::nullopt);
    headers.emplace_back("Content-Type", "application/json");
    std::string text = json::to_text(*body);
    return client_.send(method, url, headers, text);
  }

  // The user lookup, refreshed after a 401 or 403; its answer is examined no further.
  http::Outcome user_lookup() {
    return send_with_refresh("GET", backend_.url + "/auth/v1/user", std::nullopt, std::nullopt, true);
  }

 private:
  const Backend& backend_;
  store::Connection& db_;
  const UserSession& session_;
  http::Client& client_;
  std::string bearer_;
};

// Logs a profile write that failed; whether it succeeded.
bool report_profile_write(std::string_view what, const http::Outcome& outcome) {
  if (!outcome) {
    log::info("Team", "Profile {} request error: {}", what, outcome.error().message);
    return false;
  }
  if (!outcome->success()) {
    log::info("Team", "Profile {} failed (HTTP {}): {}", what, http::status_text(outcome->status), body_text(*outcome));
    return false;
  }
  return true;
}

}  // namespace

void to_json(json::Ordered& j, const UserTeams& t) {
  j = json::Ordered::object();
  j["active_team_id"] = json::or_null(t.active_team_id);
  j["teams"] = json::Ordered::array();
  for (const auto& row : t.teams) j["teams"].push_back(row);
}

void to_json(json::Ordered& j, const JoinTeamResult& r) {
  j = json::Ordered::object();
  j["success"] = r.success;
  j["team_id"] = r.team_id;
}

bool invitation_expired(const std::string& expires_at) {
  GTimeZone* utc = g_time_zone_new_utc();
  GDateTime* when = g_date_time_new_from_iso8601(expires_at.c_str(), utc);
  g_time_zone_unref(utc);
  if (when == nullptr) return true;
  GDateTime* now = g_date_time_new_now_utc();
  bool expired = g_date_time_compare(when, now) < 0;
  g_date_time_unref(now);
  g_date_time_unref(when);
  return expired;
}

Result<UserTeams> get_user_teams(const Backend& backend) {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto session = load_user_session(*db);
  if (!session) return fail("Not logged in");
  auto client = backend_client(backend);
  if (!client) return fail(std::move(client.error()));
  TeamRequests requests(backend, *db, *session, *client);
  std::string url = backend.url + "/rest/v1/team_members?user_id=eq." + http::percent_encode(session->user_id) +
                    "&select=team_id,role,joined_at";
  auto answer = requests.send_with_refresh("GET", url, std::nullopt, std::nullopt);
  if (!answer) return fail(std::move(answer.error().message));
  if (!answer->success())
    return fail(
        fmt::format("Failed to fetch teams (HTTP {}): {}", http::status_text(answer->status), body_text(*answer)));
  auto rows = http::parse_body_ordered(answer->body);
  if (!rows) return fail(std::move(rows.error()));
  if (!rows->is_array())
    return fail("error decoding response body: " + json::invalid_type(json::Json(*rows), "a sequence"));
  UserTeams teams{session->team_id, {}};
  for (auto& row : *rows) teams.teams.push_back(std::move(row));
  log::info("Team", "Found {} team memberships, active: {}", teams.teams.size(), debug_optional(session->team_id));
  return teams;
}

Result<void> set_active_team(const std::string& team_id) {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto session = load_user_session(*db);
  if (!session) return fail("Not logged in");
  log::info("Team", "Setting active team to: {}", team_id);
  session->team_id = team_id;
  return store_user_session(*db, *session);
}

Result<JoinTeamResult> join_team(const Backend& backend, const std::string& code) {
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto first = load_user_session(*db);
  if (!first) return fail("Not logged in. Please sign in first.");
  const UserSession& session = *first;
  auto client = backend_client(backend);
  if (!client) return fail(std::move(client.error()));
  TeamRequests requests(backend, *db, session, *client);

  // The profile, from whatever the user lookup answers.
  log::line("Team", "Fetching user info for profile sync...");
  auto lookup = requests.user_lookup();
  if (!lookup) return fail(std::move(lookup.error().message));
  auto user = lookup->json();
  if (!user) return fail(std::move(user.error()));
  const std::string* id = json::string_at(*user, {"id"});
  std::string user_id = id ? *id : session.user_id;
  const std::string* full_name = json::string_at(*user, {"user_metadata", "full_name"});
  const std::string* name = json::string_at(*user, {"user_metadata", "name"});
  const std::string* avatar = json::string_at(*user, {"user_metadata", "avatar_url"});
  std::string display_name = full_name ? *full_name : name ? *name : "User";
  log::info("Team", "Syncing profile for user {} (JWT id: {})", session.user_id, user_id);
  // The profile: inserted with the worker role when the user has none yet, then its name and
  // avatar brought up to date. An existing profile keeps its role (an admin stays an admin).
  json::Json profile{{"avatar_url", avatar ? json::Json(*avatar) : json::Json(nullptr)},
                     {"display_name", display_name},
                     {"id", user_id},
                     {"role", "worker"}};
  auto inserted_profile = requests.send("POST", backend.url + "/rest/v1/profiles", profile, kPreferIgnoreDuplicates);
  bool profile_synced = report_profile_write("insert", inserted_profile);
  auto updated_profile =
      requests.send("PATCH", backend.url + "/rest/v1/profiles?id=eq." + http::percent_encode(user_id),
                    json::Json{{"avatar_url", profile["avatar_url"]}, {"display_name", display_name}}, std::nullopt);
  profile_synced = report_profile_write("update", updated_profile) && profile_synced;
  if (profile_synced) log::line("Team", "Profile synced successfully");

  // The invitation. Its code goes into the query as a value, and into no log line.
  log::line("Team", "Validating invitation...");
  std::string code_value = http::percent_encode(code);
  auto found = requests.send_with_refresh("GET",
                                          backend.url + "/rest/v1/invitations?token=eq." + code_value +
                                              "&select=team_id,expires_at,used_at,created_by,email",
                                          std::nullopt, std::nullopt);
  if (!found) return fail(std::move(found.error().message));
  if (!found->success())
    return fail(
        fmt::format("Error validating invitation (HTTP {}): {}", http::status_text(found->status), body_text(*found)));
  auto rows = found->json();
  if (!rows) return fail(std::move(rows.error()));
  if (!rows->is_array()) return fail("error decoding response body: " + json::invalid_type(*rows, "a sequence"));
  if (rows->empty()) return fail("Invalid invitation token");
  const json::Json& invitation = (*rows)[0];
  log::info("Team", "Invitation details: {}", json::to_text(invitation));
  const std::string* invited = json::string_at(invitation, {"email"});
  log::info("Team", "Analyzing match: Session Email '{}' vs Invitation Email '{}'", session.email,
            debug_optional(invited ? std::optional<std::string>(*invited) : std::nullopt));

  if (invited != nullptr && text::to_lower(*invited) != text::to_lower(session.email))
    return fail(kOtherAddressMessage);
  if (invitation.is_object() && invitation.contains("used_at") && !invitation["used_at"].is_null())
    return fail("This invitation has already been used");
  if (const std::string* expires = json::string_at(invitation, {"expires_at"}); expires && invitation_expired(*expires))
    return fail(kExpiredMessage);
  const std::string* team = json::string_at(invitation, {"team_id"});
  if (team == nullptr) return fail("Malformed invitation (missing team_id)");
  std::string team_id = *team;

  log::info("Team", "Adding user {} to team {} (role: member, omitting invited_by)", user_id, team_id);
  json::Json member{{"joined_at", utc_now_rfc3339()}, {"role", "member"}, {"team_id", team_id}, {"user_id", user_id}};
  auto inserted = requests.send_with_refresh("POST", backend.url + "/rest/v1/team_members", member, kPreferMinimal);
  if (!inserted) return fail(std::move(inserted.error().message));
  if (!inserted->success()) {
    std::string body = body_text(*inserted);
    if (body.find("unique_team_user") == std::string::npos && body.find("duplicate") == std::string::npos)
      return fail("Failed to join team: " + body);
  }

  // Marking the invitation used is best effort: its outcome changes nothing here.
  (void)requests.send("PATCH", backend.url + "/rest/v1/invitations?token=eq." + code_value,
                      json::Json{{"used_at", utc_now_rfc3339()}}, std::nullopt);

  // Tokens renewed meanwhile (here or on a sync thread) survive the save.
  UserSession latest = load_user_session(*db).value_or(session);
  latest.team_id = team_id;
  if (auto saved = store_user_session(*db, latest); !saved) return fail(std::move(saved.error()));
  return JoinTeamResult{true, team_id};
}

}  // namespace ombrelith::sync
