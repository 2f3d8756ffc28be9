// Teams on the hosted backend: the user's memberships, the active team kept in the user session,
// and joining a team with an invitation code (the profile inserted when missing and its name and
// avatar updated, so an existing role stays; invitation checks, membership insert, invitation
// marked used). Every request answered 401 or 403 is repeated once after a token refresh, except
// the two profile writes and the invitation update.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "sync/backend_settings.hpp"

namespace ombrelith::sync {

inline constexpr const char* kOtherAddressMessage = "This invitation was made out to a different email address";
inline constexpr const char* kExpiredMessage = "This invitation has expired";

struct UserTeams {
  std::optional<std::string> active_team_id;
  std::vector<json::Ordered> teams;  // the backend's rows, as it sent them
};
void to_json(json::Ordered& j, const UserTeams& teams);

struct JoinTeamResult {
  bool success = true;
  std::string team_id;
};
void to_json(json::Ordered& j, const JoinTeamResult& result);

Result<UserTeams> get_user_teams(const Backend& backend);
Result<void> set_active_team(const std::string& team_id);
Result<JoinTeamResult> join_team(const Backend& backend, const std::string& code);

// Whether an invitation's `expires_at` text lies before now; a text that cannot be read as a time
// counts as expired. A time without an offset is read as UTC.
bool invitation_expired(const std::string& expires_at);

}  // namespace ombrelith::sync
