// The application's command table: every command the page may call, one row each with its name,
// where it runs, its body and the arguments the body takes, in order. A body is the module's own
// function, or the adapter of the same name in commands/<module>_commands.cpp that hands the module
// its part of the application state or the hosts it talks to.
#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "auth/session.hpp"
#include "commands/agent_commands.hpp"
#include "commands/auth_commands.hpp"
#include "commands/capture_commands.hpp"
#include "commands/command_table.hpp"
#include "commands/jira_commands.hpp"
#include "commands/linear_commands.hpp"
#include "commands/model_server_commands.hpp"
#include "commands/sync_commands.hpp"
#include "model/ollama.hpp"
#include "sync/teams.hpp"
#include "sync/user_session.hpp"

namespace ombrelith::commands {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    using enum Runs;
    using namespace arg;
    CommandTable t;
    // clang-format off
    // The agent: settings, monitoring, reports and today's history.
    t.add("initialize_agent",         Serial, initialize_agent,               AppHandle{});
    t.add("get_config",               Serial, agent::get_config,              State{});
    t.add("update_config",            Serial, agent::update_config,           State{}, Decoded<agent::AgentConfig>{"config", agent::decode_agent_config});
    t.add("get_status",               Serial, agent::get_status,              State{});
    t.add("start_monitoring",         Serial, agent::start_monitoring,        State{});
    t.add("stop_monitoring",          Serial, agent::stop_monitoring,         State{});
    t.add("save_activity",            Serial, agent::save_activity,           State{}, Text{"description"}, Text{"activityType"}, OptText{"jiraTicket"});
    t.add("get_activity_log",         Serial, agent::get_activity_log,        State{}, OptU32{"limit"});
    t.add("get_today_history",        Serial, agent::get_today_history,       State{});
    // Sign-in: the stored session, the browser flows and the pasted token.
    t.add("get_auth_session",         Serial, auth::get_auth_session);
    t.add("is_logged_in",             Serial, auth::is_logged_in);
    t.add("logout",                   Serial, logout,                         AppHandle{});
    t.add("start_auth",               Serial, start_auth,                     AppHandle{}, Text{"provider"});
    t.add("start_linear_link",        Serial, start_linear_link,              AppHandle{});
    t.add("login_with_code",          Serial, login_with_code,                Text{"code"});
    t.add("get_flow_failures",        Serial, get_flow_failures,              AppHandle{});
    // Capture: the capture cycle and the screen capture alone.
    t.add("capture_context_snapshot", Async,  capture_context_snapshot,       AppHandle{}, OptText{"userTask"}, OptText{"jiraTicket"});
    t.add("capture_screen_command",   Serial, capture_screen_command,         AppHandle{});
    // The local model: the model server and the Ollama runtime.
    t.add("check_ollama",             Serial, check_ollama,                   AppHandle{});
    t.add("start_server",             Serial, start_server,                   AppHandle{});
    t.add("stop_server",              Serial, stop_server,                    AppHandle{});
    t.add("install_ollama",           Serial, model::install_ollama);
    t.add("start_ollama",             Serial, model::start_ollama);
    t.add("pull_model",               Async,  pull_model,                     AppHandle{}, Text{"model"});
    // Jira: the open issues, the profile and the Jira-only link.
    t.add("fetch_jira_tasks",         Serial, fetch_jira_tasks);
    t.add("fetch_jira_profile",       Serial, fetch_jira_profile);
    t.add("start_jira_oauth",         Serial, start_jira_oauth,               AppHandle{});
    // Linear: the assigned open issues and the profile.
    t.add("fetch_linear_tasks",       Serial, fetch_linear_tasks);
    t.add("fetch_linear_profile",     Serial, fetch_linear_profile);
    // The hosted backend: the user session, the on-demand sync, the single report upload and teams.
    t.add("get_current_user",         Serial, sync::get_current_user);
    t.add("save_user_session",        Serial, save_user_session,              Text{"userId"}, OptText{"teamId"}, Text{"accessToken"}, OptText{"refreshToken"}, Text{"email"});
    t.add("clear_user_session",       Serial, sync::clear_user_session);
    t.add("upload_activity_report",   Serial, upload_activity_report,         Text{"description"}, Text{"category"}, OptText{"jiraTicketId"}, I32{"durationSeconds"});
    t.add("force_sync_now",           Serial, force_sync_now,                 AppHandle{});
    t.add("get_user_teams",           Serial, get_user_teams);
    t.add("set_active_team",          Serial, sync::set_active_team,          Text{"teamId"});
    t.add("join_team",                Serial, join_team,                      Text{"token"});
    // clang-format on
    return t;
  }();
  return table;
}

}  // namespace ombrelith::commands
