// The Jira-only link's start, client and listener.
#include "jira/oauth_link.hpp"

#include "auth/browser.hpp"
#include "auth/pkce.hpp"
#include "auth/provider_callback.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/constant_time.hpp"
#include "core/log.hpp"
#include "jira/tokens.hpp"

namespace ombrelith::jira {

auth::OAuthClient build_jira_oauth_client(const JiraHosts& hosts) {
  return auth::OAuthClient{"jira",
                           jira_client_id(),
                           jira_client_secret(),
                           hosts.auth_url + "/authorize",
                           hosts.auth_url + "/oauth/token",
                           auth::kRedirectUri};
}

std::string jira_authorize_url(const auth::OAuthClient& client, std::string_view state,
                               std::string_view code_challenge) {
  return auth::authorize_url(client, state, code_challenge, auth::provider_scopes("jira"));
}

auth::CallbackAnswer handle_jira_callback(const JiraPkceVerifier& pending, const JiraHosts& hosts,
                                          const auth::CallbackRequest& request) {
  auto code = request.query.find("code");
  if (code == request.query.end()) return auth::CallbackAnswer::none();
  JiraPkcePair pair = pending.copy();
  if (!pair.verifier) return auth::CallbackAnswer::text("Error: No PKCE Verifier found. Restart flow.");
  auto state = request.query.find("state");
  if (state == request.query.end() || !pair.csrf_state || !equals_constant_time(state->second, *pair.csrf_state))
    return auth::CallbackAnswer::none();

  auto tokens = auth::exchange_code(build_jira_oauth_client(hosts), code->second, *pair.verifier);
  if (!tokens) {
    log::info("", "OAuth Token Exchange Failed: {}", tokens.error());
    return auth::CallbackAnswer::text("Error Exchange Failed: " + tokens.error());
  }
  store_jira_tokens(tokens->access_token, tokens->refresh_token, hosts);
  return auth::CallbackAnswer::text("Success! You can close this tab and return to Ombrelith.", true);
}

Result<std::string> start_jira_oauth(JiraPkceVerifier& pending, auth::CallbackListener& listener,
                                     const JiraHosts& hosts) {
  auth::OAuthClient client = build_jira_oauth_client(hosts);
  auto pkce = auth::make_pkce_pair();
  if (!pkce) return fail(std::move(pkce.error()));
  auto state = auth::make_csrf_state();
  if (!state) return fail(std::move(state.error()));
  std::string url = jira_authorize_url(client, *state, pkce->challenge);
  pending.set(JiraPkcePair{std::move(pkce->verifier), std::move(*state)});
  auto bound = listener.serve(
      auth::ListenerLines{"", "Jira OAuth: Port 12345 busy.", "Listening for Jira Callback on 12345...", ""},
      [&pending, hosts](const auth::CallbackRequest& request) { return handle_jira_callback(pending, hosts, request); },
      1);
  if (!bound) return fail(std::move(bound.error()));
  if (auto opened = auth::launch_browser(url); !opened) {
    listener.close("the browser could not be opened");
    return fail(std::move(opened.error()));
  }
  return std::string("Browser opened. Please authorize.");
}

}  // namespace ombrelith::jira
