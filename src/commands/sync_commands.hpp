// The hosted-backend command adapters: the user session built from its fields, the sync service the
// application keeps, and the backend settings as they stand when a command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commands/app.hpp"
#include "core/result.hpp"
#include "sync/teams.hpp"

namespace ombrelith::commands {

Result<void> save_user_session(std::string user_id, std::optional<std::string> team_id, std::string access_token,
                               std::optional<std::string> refresh_token, std::string email);
Result<void> upload_activity_report(const std::string& description, const std::string& category,
                                    const std::optional<std::string>& ticket, std::int32_t duration);
Result<std::string> force_sync_now(App& app);
Result<sync::UserTeams> get_user_teams();
Result<sync::JoinTeamResult> join_team(const std::string& code);

}  // namespace ombrelith::commands
