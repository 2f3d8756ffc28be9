// What a command body can reach of the running application: the process-wide state, the two places
// commands run (the command thread for serial commands, the async runtime for the others) and the
// page's event channel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ombrelith::commands {

struct AppState;

// Move-only, so that what a task carries (the reply it owes) has one owner.
using Task = std::move_only_function<void()>;

struct App {
  AppState& state;
  // Runs a serial command: one at a time, in arrival order.
  std::function<void(Task)> run_serial;
  // Runs a task on the async runtime.
  std::function<void(Task)> spawn;
  // Sends an event with its JSON payload text to the page. May be called from any thread.
  std::function<void(std::string_view event, std::string payload_json)> emit;
};

}  // namespace ombrelith::commands
