// The local model command adapters.
#include "commands/model_server_commands.hpp"

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "model/model_server.hpp"
#include "model/ollama.hpp"

namespace ombrelith::commands {

Result<json::Json> check_ollama(App& app) { return model::check_model_server_health(app.state.model_server); }

Result<json::Json> start_server(App& app) { return model::start_server(app.state.model_server); }

bool stop_server(App& app) { return model::stop_server(app.state.model_server); }

Result<json::Json> pull_model(App& app, const std::string& name) {
  // Every progress line goes to the page as it is read; a failed delivery is ignored.
  return model::pull_model(
      name, [&app](const model::PullProgress& p) { app.emit(model::kOllamaProgressEvent, reply::encode(p)); });
}

}  // namespace ombrelith::commands
