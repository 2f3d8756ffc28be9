// The Linear command adapters.
#include "commands/linear_commands.hpp"

namespace ombrelith::commands {

Result<std::vector<linear::LinearTask>> fetch_linear_tasks() {
  return linear::fetch_linear_tasks(linear::LinearApi::built_in());
}

Result<linear::LinearProfile> fetch_linear_profile() {
  return linear::fetch_linear_profile(linear::LinearApi::built_in());
}

}  // namespace ombrelith::commands
