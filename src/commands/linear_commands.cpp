// The Linear commands: the assigned open issues and the profile.
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "linear/issues.hpp"
#include "linear/profile.hpp"

namespace ombrelith::commands {

void add_linear_commands(CommandTable& t) {
  t.add("fetch_linear_tasks", Runs::Serial, [] { return linear::fetch_linear_tasks(linear::LinearApi::built_in()); });
  t.add("fetch_linear_profile", Runs::Serial,
        [] { return linear::fetch_linear_profile(linear::LinearApi::built_in()); });
}

}  // namespace ombrelith::commands
