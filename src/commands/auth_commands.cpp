// The sign-in command adapters.
#include "commands/auth_commands.hpp"

#include "auth/login_with_code.hpp"
#include "auth/sign_in_hosts.hpp"
#include "auth/start_auth.hpp"
#include "commands/app_state.hpp"

namespace ombrelith::commands {

Result<std::string> start_auth(App& app, const std::string& provider) {
  return auth::start_auth(app.state.pending_oauth, app.state.callback_listener, provider,
                          auth::SignInHosts::built_in());
}

Result<std::string> start_linear_link(App& app) {
  return auth::start_linear_link(app.state.pending_oauth, app.state.callback_listener, auth::SignInHosts::built_in());
}

Result<auth::AuthSession> login_with_code(const std::string& code) {
  return auth::login_with_code(code, auth::SignInHosts::built_in());
}

}  // namespace ombrelith::commands
