// The sign-in commands.
#include "auth/session.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"

namespace ombrelith::commands {

void add_auth_commands(CommandTable& t) {
  t.add("get_auth_session", Runs::EventLoop, auth::get_auth_session);
  t.add("is_logged_in", Runs::EventLoop, auth::is_logged_in);
  t.add("logout", Runs::EventLoop, auth::logout);
}

}  // namespace ombrelith::commands
