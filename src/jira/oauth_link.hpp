// The Jira-only link: OAuth 2.0 with PKCE against Atlassian that stores the Jira link's tokens and
// leaves the sign-in session alone. start_jira_oauth records the pair, opens the browser and starts
// the link's listener, which binds 127.0.0.1:12345 once (a listener already there serves the newest
// flow, since it reads the pair afresh for each callback), takes a code on any path, checks the
// state, exchanges the code and stores the tokens.
#pragma once

#include <string>

#include "auth/callback_listener.hpp"
#include "auth/providers.hpp"
#include "core/result.hpp"
#include "jira/jira_hosts.hpp"
#include "jira/pkce_verifier.hpp"

namespace ombrelith::jira {

// The link's OAuth client: the Jira client id (or its placeholder), the secret when set, the
// sign-in host's /authorize and /oauth/token, the local callback address.
auth::OAuthClient build_jira_oauth_client(const JiraHosts& hosts);

// The authorize URL: the standard parameters with the Jira scopes, and nothing else.
std::string jira_authorize_url(const auth::OAuthClient& client, std::string_view state,
                               std::string_view code_challenge);

// One callback request to the link's listener.
auth::CallbackAnswer handle_jira_callback(const JiraPkceVerifier& pending, const JiraHosts& hosts,
                                          const auth::CallbackRequest& request);

// The listener thread's body: one bind attempt on the callback port, then requests until a link
// completes. `pending` must outlive it (it lives as long as the process).
void run_jira_callback_listener(const JiraPkceVerifier& pending, const JiraHosts& hosts,
                                const auth::ListenerOptions& options = {});

// Command: "Browser opened. Please authorize.", or the message when the browser or the listener
// cannot be started.
Result<std::string> start_jira_oauth(JiraPkceVerifier& pending, const JiraHosts& hosts);

}  // namespace ombrelith::jira
