// The agent's commands: settings, monitoring flag, reports and today's history.
#include "agent/activity.hpp"
#include "agent/agent.hpp"
#include "agent/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"

namespace ombrelith::commands {

void add_agent_commands(CommandTable& t) {
  using namespace agent;
  t.add(
      "initialize_agent", Runs::Serial, [](App& app) { return initialize_agent(app.state.slot, app.state.cloud_sync); },
      arg::AppHandle{});
  t.add("get_config", Runs::Serial, get_config, arg::State{});
  t.add("update_config", Runs::Serial, update_config, arg::State{},
        arg::Decoded<AgentConfig>{"config", decode_agent_config});
  t.add("get_status", Runs::Serial, get_status, arg::State{});
  t.add("start_monitoring", Runs::Serial, start_monitoring, arg::State{});
  t.add("stop_monitoring", Runs::Serial, stop_monitoring, arg::State{});
  t.add("save_activity", Runs::Serial, save_activity, arg::State{}, arg::Text{"description"}, arg::Text{"activityType"},
        arg::OptText{"jiraTicket"});
  t.add("get_activity_log", Runs::Serial, get_activity_log, arg::State{}, arg::OptU32{"limit"});
  t.add("get_today_history", Runs::Serial, get_today_history, arg::State{});
}

}  // namespace ombrelith::commands
