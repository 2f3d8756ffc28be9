// The hosted-backend commands: the user session, the on-demand sync, the single report upload and
// teams. Each reads the backend settings as they stand when it runs.
#include "agent/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"
#include "sync/report_upload.hpp"
#include "sync/sync_thread.hpp"
#include "sync/teams.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::commands {

void add_sync_commands(CommandTable& t) {
  using sync::Backend;
  t.add("get_current_user", Runs::Serial, sync::get_current_user);
  t.add(
      "save_user_session", Runs::Serial,
      [](std::string user_id, std::optional<std::string> team_id, std::string access_token,
         std::optional<std::string> refresh_token, std::string email) {
        return sync::save_user_session(sync::UserSession{std::move(user_id), std::move(team_id),
                                                         std::move(access_token), std::move(refresh_token),
                                                         std::move(email)});
      },
      arg::Text{"userId"}, arg::OptText{"teamId"}, arg::Text{"accessToken"}, arg::OptText{"refreshToken"},
      arg::Text{"email"});
  t.add("clear_user_session", Runs::Serial, sync::clear_user_session);
  t.add(
      "upload_activity_report", Runs::Serial,
      [](const std::string& description, const std::string& category, const std::optional<std::string>& ticket,
         std::int32_t duration) {
        return sync::upload_activity_report(Backend::from_environment(), description, category, ticket, duration);
      },
      arg::Text{"description"}, arg::Text{"category"}, arg::OptText{"jiraTicketId"}, arg::I32{"durationSeconds"});
  t.add(
      "force_sync_now", Runs::Serial, [](App& app) { return sync::force_sync_now(app.state.cloud_sync); },
      arg::AppHandle{});
  t.add("get_user_teams", Runs::Serial, [] { return sync::get_user_teams(Backend::from_environment()); });
  t.add("set_active_team", Runs::Serial, sync::set_active_team, arg::Text{"teamId"});
  t.add(
      "join_team", Runs::Serial,
      [](const std::string& code) { return sync::join_team(Backend::from_environment(), code); }, arg::Text{"token"});
}

}  // namespace ombrelith::commands
