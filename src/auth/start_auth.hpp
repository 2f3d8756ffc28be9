// The browser sign-in start: the hosted backend's sign-in for "google" and OAuth 2.0 for "jira" and
// "linear", each with PKCE. It records the pending flow, hands it and its authorize URL to the
// callback listener (which binds the port first when it is not open), then starts the browser at the
// listener's start page, which forwards it to the authorize URL, and returns at once without waiting
// for it; the page polls for the stored session.
#pragma once

#include <string>
#include <string_view>

#include "auth/pending_oauth.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"
#include "oauth/callback_listener.hpp"

namespace ombrelith::auth {

// The hosted backend's authorize URL for `provider`, back to the local callback address, with the
// PKCE challenge.
std::string backend_authorize_url(std::string_view backend_url, std::string_view provider,
                                  std::string_view code_challenge);

// The listener holds `pending` by reference: both live as long as the process.
Result<std::string> start_auth(PendingOAuth& pending, oauth::CallbackListener& listener, const std::string& provider,
                               const SignInHosts& hosts);

// Links Linear as a task source: the Linear OAuth flow of start_auth, whose callback stores the
// access token under the config key linear_access_token and leaves the sign-in session (and the
// hosted-backend session) as they are. "Browser opened. Please authorize.", or the message when
// the browser or the listener cannot be started.
Result<std::string> start_linear_link(PendingOAuth& pending, oauth::CallbackListener& listener,
                                      const SignInHosts& hosts);

}  // namespace ombrelith::auth
