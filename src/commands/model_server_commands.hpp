// The local model command adapters: the model server the application keeps, and the Ollama model
// pull with its progress lines sent to the page as events.
#pragma once

#include <string>

#include "commands/app.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace ombrelith::commands {

Result<json::Json> check_ollama(App& app);
Result<json::Json> start_server(App& app);
bool stop_server(App& app);
Result<json::Json> pull_model(App& app, const std::string& name);

}  // namespace ombrelith::commands
