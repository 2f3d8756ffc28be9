// What a command body can reach of the running application: the agent slot, the async runtime and
// the page's event channel.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ombrelith::agent {
struct AgentSlot;
}

namespace ombrelith::commands {

struct App {
  agent::AgentSlot& slot;
  // Runs a task on the async runtime.
  std::function<void(std::function<void()>)> spawn;
  // Sends an event with its JSON payload text to the page. May be called from any thread.
  std::function<void(std::string_view event, std::string payload_json)> emit;
};

}  // namespace ombrelith::commands
