// The browser sign-in start: the hosted backend's sign-in for "google", OAuth 2.0 with PKCE for
// "jira" and "linear". It records the pending flow, opens the browser and starts the flow's
// listener thread, then returns at once; the page polls for the stored session.
#pragma once

#include <string>
#include <string_view>

#include "auth/pending_oauth.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"

namespace ombrelith::auth {

// The hosted backend's authorize URL for `provider`, back to the local callback address.
std::string backend_authorize_url(std::string_view backend_url, std::string_view provider);

// The listener threads hold `pending` by reference: it must outlive them (it lives as long as the
// process).
Result<std::string> start_auth(PendingOAuth& pending, const std::string& provider, const SignInHosts& hosts);

// Links Linear as a task source: the Linear OAuth flow of start_auth, whose callback stores the
// access token under the config key linear_access_token and leaves the sign-in session (and the
// hosted-backend session) as they are. "Browser opened. Please authorize.", or the message when
// the browser or the listener cannot be started.
Result<std::string> start_linear_link(PendingOAuth& pending, const SignInHosts& hosts);

}  // namespace ombrelith::auth
