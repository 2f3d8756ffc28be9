// The application's command table, gathered from the modules that own the bodies.
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    add_agent_commands(t);
    add_auth_commands(t);
    add_capture_commands(t);
    add_model_server_commands(t);
    add_jira_commands(t);
    add_linear_commands(t);
    add_sync_commands(t);
    return t;
  }();
  return table;
}

}  // namespace ombrelith::commands
