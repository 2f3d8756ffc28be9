// The agent's commands: settings, monitoring flag, reports and today's history.
#include "agent/agent.hpp"
#include "agent/history.hpp"
#include "agent/reports.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

void add_agent_commands(CommandTable& t) {
  using namespace agent;
  t.add("initialize_agent", Runs::EventLoop, initialize_agent, arg::State{});
  t.add("get_config", Runs::EventLoop, get_config, arg::State{});
  t.add("update_config", Runs::EventLoop, update_config, arg::State{},
        arg::Decoded<AgentConfig>{"config", decode_agent_config});
  t.add("get_status", Runs::EventLoop, get_status, arg::State{});
  t.add("start_monitoring", Runs::EventLoop, start_monitoring, arg::State{});
  t.add("stop_monitoring", Runs::EventLoop, stop_monitoring, arg::State{});
  t.add("save_activity", Runs::EventLoop, save_activity, arg::State{}, arg::Text{"description"},
        arg::Text{"activityType"}, arg::OptText{"jiraTicket"});
  t.add("get_activity_log", Runs::EventLoop, get_activity_log, arg::State{}, arg::OptU32{"limit"});
  t.add("get_today_history", Runs::EventLoop, get_today_history, arg::State{});
}

}  // namespace ombrelith::commands
