// The local model commands: the model server (start, stop, health) and the Ollama runtime
// (install, start, model pull with progress events).
#include "agent/app_state.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"
#include "model/model_server.hpp"
#include "model/ollama.hpp"

namespace ombrelith::commands {

void add_model_server_commands(CommandTable& t) {
  t.add(
      "check_ollama", Runs::Serial, [](App& app) { return model::check_model_server_health(app.state.model_server); },
      arg::AppHandle{});
  t.add(
      "start_server", Runs::Serial, [](App& app) { return model::start_server(app.state.model_server); },
      arg::AppHandle{});
  t.add(
      "stop_server", Runs::Serial, [](App& app) { return model::stop_server(app.state.model_server); },
      arg::AppHandle{});

  t.add("install_ollama", Runs::Serial, [] { return model::install_ollama(); });
  t.add("start_ollama", Runs::Serial, [] { return model::start_ollama(); });
  t.add(
      "pull_model", Runs::Async,
      [](App& app, const std::string& name) {
        // Every progress line goes to the page as it is read; a failed delivery is ignored.
        return model::pull_model(
            name, [&app](const model::PullProgress& p) { app.emit(model::kOllamaProgressEvent, reply::encode(p)); });
      },
      arg::AppHandle{}, arg::Text{"model"});
}

}  // namespace ombrelith::commands
