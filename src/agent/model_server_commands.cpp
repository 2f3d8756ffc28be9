// The model server commands: start, stop and health.
#include "agent/model_server.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

void add_model_server_commands(CommandTable& t) {
  t.add("check_ollama", Runs::EventLoop, [] { return agent::check_ollama(); });
  t.add("start_server", Runs::EventLoop, [] { return agent::start_server(); });
  t.add("stop_server", Runs::EventLoop, [] { return agent::stop_server(); });
}

}  // namespace ombrelith::commands
