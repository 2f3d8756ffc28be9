// The hosted-backend command adapters.
#include "commands/sync_commands.hpp"

#include <utility>

#include "commands/app_state.hpp"
#include "sync/report_upload.hpp"
#include "sync/sync_thread.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::commands {

using sync::Backend;

Result<void> save_user_session(std::string user_id, std::optional<std::string> team_id, std::string access_token,
                               std::optional<std::string> refresh_token, std::string email) {
  return sync::save_user_session(sync::UserSession{std::move(user_id), std::move(team_id), std::move(access_token),
                                                   std::move(refresh_token), std::move(email)});
}

Result<void> upload_activity_report(const std::string& description, const std::string& category,
                                    const std::optional<std::string>& ticket, std::int32_t duration) {
  return sync::upload_activity_report(Backend::from_environment(), description, category, ticket, duration);
}

Result<std::string> force_sync_now(App& app) { return sync::force_sync_now(app.state.cloud_sync); }

Result<sync::UserTeams> get_user_teams() { return sync::get_user_teams(Backend::from_environment()); }

Result<sync::JoinTeamResult> join_team(const std::string& code) {
  return sync::join_team(Backend::from_environment(), code);
}

}  // namespace ombrelith::commands
