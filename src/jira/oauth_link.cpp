// The Jira-only link's start, client and listener.
#include "jira/oauth_link.hpp"

#include "core/constant_time.hpp"
#include "core/log.hpp"
#include "jira/tokens.hpp"
#include "oauth/browser.hpp"
#include "oauth/code_exchange.hpp"
#include "oauth/pkce.hpp"
#include "oauth/redirect.hpp"

namespace ombrelith::jira {

oauth::OAuthClient build_jira_oauth_client(const JiraHosts& hosts) {
  return oauth::OAuthClient{"jira",
                            jira_client_id(),
                            jira_client_secret(),
                            hosts.auth_url + "/authorize",
                            hosts.auth_url + "/oauth/token",
                            oauth::kRedirectUri};
}

std::string jira_authorize_url(const oauth::OAuthClient& client, std::string_view state,
                               std::string_view code_challenge) {
  return oauth::authorize_url(client, state, code_challenge, oauth::provider_scopes("jira"));
}

oauth::CallbackAnswer handle_jira_callback(JiraPkceVerifier& pending, const JiraHosts& hosts,
                                           const oauth::CallbackRequest& request) {
  auto code = request.query.find("code");
  if (code == request.query.end()) return oauth::CallbackAnswer::none();
  JiraPkcePair pair = pending.copy();
  if (!pair.verifier) return oauth::CallbackAnswer::text("Error: No PKCE Verifier found. Restart flow.");
  auto state = request.query.find("state");
  if (state == request.query.end() || !pair.csrf_state || !equals_constant_time(state->second, *pair.csrf_state))
    return oauth::CallbackAnswer::none();

  auto tokens = oauth::exchange_code(build_jira_oauth_client(hosts), code->second, *pair.verifier);
  if (!tokens) {
    log::info("", "OAuth Token Exchange Failed: {}", tokens.error());
    return oauth::CallbackAnswer::text("Error Exchange Failed: " + tokens.error());
  }
  if (auto stored = store_jira_tokens(tokens->access_token, tokens->refresh_token, hosts); !stored) {
    log::info("Jira", "Link not stored: {}", stored.error());
    // The code is spent: the link must be started again. The page's poll reads why.
    pending.failure.record(*pair.verifier, stored.error());
    return oauth::CallbackAnswer::text("Error: Could not store the Jira link: " + stored.error(), true);
  }
  return oauth::CallbackAnswer::text("Success! You can close this tab and return to Ombrelith.", true);
}

Result<std::string> start_jira_oauth(JiraPkceVerifier& pending, oauth::CallbackListener& listener,
                                     const JiraHosts& hosts) {
  oauth::OAuthClient client = build_jira_oauth_client(hosts);
  auto pkce = oauth::make_pkce_pair();
  if (!pkce) return fail(std::move(pkce.error()));
  auto state = oauth::make_csrf_state();
  if (!state) return fail(std::move(state.error()));
  std::string url = jira_authorize_url(client, *state, pkce->challenge);
  pending.set(JiraPkcePair{std::move(pkce->verifier), std::move(*state)});
  auto start_page = listener.serve(
      oauth::ListenerLines{"", "Jira OAuth: Port 12345 busy.", "Listening for Jira Callback on 12345...", ""}, url,
      [&pending, hosts](const oauth::CallbackRequest& request) {
        return handle_jira_callback(pending, hosts, request);
      },
      1);
  if (!start_page) return fail(std::move(start_page.error()));
  if (auto opened = oauth::launch_browser(*start_page); !opened) {
    listener.close("the browser could not be opened");
    return fail(std::move(opened.error()));
  }
  return std::string("Browser opened. Please authorize.");
}

}  // namespace ombrelith::jira
