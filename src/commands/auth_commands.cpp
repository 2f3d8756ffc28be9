// The sign-in command adapters.
#include "commands/auth_commands.hpp"

#include "auth/login_with_code.hpp"
#include "auth/sign_in_hosts.hpp"
#include "auth/start_auth.hpp"
#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "model/model_server.hpp"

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

Result<void> logout(App& app) {
  if (auto signed_out = auth::logout(); !signed_out) return signed_out;
  if (model::stop_held_server(app.state.model_server)) log::info("Model", "Stopped the model server at sign-out");
  return {};
}

void to_json(json::Ordered& j, const FlowFailures& f) {
  j = json::Ordered::object();
  j["signIn"] = json::or_null(f.sign_in);
  j["jiraLink"] = json::or_null(f.jira_link);
}

FlowFailures get_flow_failures(App& app) {
  return FlowFailures{auth::pending_oauth_failure(app.state.pending_oauth), app.state.jira_pkce.current_failure()};
}

}  // namespace ombrelith::commands
