// The model server commands: start, stop and health.
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "model/model_server.hpp"

namespace ombrelith::commands {

void add_model_server_commands(CommandTable& t) {
  t.add("check_ollama", Runs::Serial, [] { return model::check_model_server_health(); });
  t.add(
      "start_server", Runs::Serial, [](App& app) { return model::start_server(app.state.model_server); },
      arg::AppHandle{});
  t.add(
      "stop_server", Runs::Serial, [](App& app) { return model::stop_server(app.state.model_server); },
      arg::AppHandle{});
}

}  // namespace ombrelith::commands
