// The Jira-only link: OAuth 2.0 with PKCE against Atlassian that stores the Jira link's tokens and
// leaves the sign-in session alone. start_jira_oauth records the pair and hands the link's handler and
// its authorize URL to the callback listener before the browser opens at the listener's start page:
// an open listener serves the link from then on, a closed one binds the port with one attempt. The
// handler takes a code on any path, checks the state, exchanges the code and stores the tokens.
#pragma once

#include <string>

#include "core/result.hpp"
#include "jira/jira_hosts.hpp"
#include "jira/pkce_verifier.hpp"
#include "oauth/callback_listener.hpp"
#include "oauth/client.hpp"

namespace ombrelith::jira {

// The link's OAuth client: the Jira client id (or its placeholder), the secret when set, the
// sign-in host's /authorize and /oauth/token, the local callback address.
oauth::OAuthClient build_jira_oauth_client(const JiraHosts& hosts);

// The authorize URL: the standard parameters with the Jira scopes, and nothing else.
std::string jira_authorize_url(const oauth::OAuthClient& client, std::string_view state,
                               std::string_view code_challenge);

// One callback request to the link's listener. Tokens the store does not take end the flow with
// the store's message, in the browser and in `pending`.
oauth::CallbackAnswer handle_jira_callback(JiraPkceVerifier& pending, const JiraHosts& hosts,
                                           const oauth::CallbackRequest& request);

// Command: "Browser opened. Please authorize.", or the message when the port is held by someone
// else ("Jira OAuth: Port 12345 busy.", and no browser opens) or the browser cannot be started.
// `pending` and `listener` live as long as the process.
Result<std::string> start_jira_oauth(JiraPkceVerifier& pending, oauth::CallbackListener& listener,
                                     const JiraHosts& hosts);

}  // namespace ombrelith::jira
