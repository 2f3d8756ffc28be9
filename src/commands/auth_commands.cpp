// The sign-in commands.
#include "auth/session.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

void add_auth_commands(CommandTable& t) {
  t.add("get_auth_session", Runs::Serial, auth::get_auth_session);
  t.add("is_logged_in", Runs::Serial, auth::is_logged_in);
  t.add("logout", Runs::Serial, auth::logout);
}

}  // namespace ombrelith::commands
