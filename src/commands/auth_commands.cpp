// The sign-in commands: the stored session, browser sign-in and the pasted token.
#include "agent/app_state.hpp"
#include "auth/login_with_code.hpp"
#include "auth/session.hpp"
#include "auth/sign_in_hosts.hpp"
#include "auth/start_auth.hpp"
#include "commands/command_table.hpp"
#include "commands/modules.hpp"
#include "core/json.hpp"

namespace ombrelith::commands {

void add_auth_commands(CommandTable& t) {
  t.add("get_auth_session", Runs::Serial, auth::get_auth_session);
  t.add("is_logged_in", Runs::Serial, auth::is_logged_in);
  t.add("logout", Runs::Serial, auth::logout);
  t.add(
      "start_auth", Runs::Serial,
      [](App& app, const std::string& provider) {
        return auth::start_auth(app.state.pending_oauth, app.state.callback_listener, provider,
                                auth::SignInHosts::built_in());
      },
      arg::AppHandle{}, arg::Text{"provider"});
  t.add(
      "start_linear_link", Runs::Serial,
      [](App& app) {
        return auth::start_linear_link(app.state.pending_oauth, app.state.callback_listener,
                                       auth::SignInHosts::built_in());
      },
      arg::AppHandle{});
  t.add(
      "login_with_code", Runs::Serial,
      [](const std::string& code) { return auth::login_with_code(code, auth::SignInHosts::built_in()); },
      arg::Text{"code"});
}

}  // namespace ombrelith::commands
