// The capture commands: the capture cycle (asynchronous) and the screen capture alone.
#include "agent/capture_cycle.hpp"
#include "agent/screenshot.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

void add_capture_commands(CommandTable& t) {
  using namespace agent;
  t.add("capture_context_snapshot", Runs::Async, capture_context_snapshot, arg::State{}, arg::OptText{"userTask"},
        arg::OptText{"jiraTicket"});
  t.add("capture_screen_command", Runs::EventLoop, capture_screen_command);
}

}  // namespace ombrelith::commands
