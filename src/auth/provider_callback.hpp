// The provider callback listener of the Jira and Linear sign-ins (and the Google row of the provider
// table): it checks the callback's state against the pending flow, exchanges the code with PKCE at
// the provider's token endpoint (oauth/code_exchange), looks up who signed in, stores the session
// (and, for Jira, the Jira link's tokens and cloud id) and answers the success page. A Linear link (start_linear_link)
// keeps the access token under linear_access_token instead, and the session stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/pending_oauth.hpp"
#include "auth/providers.hpp"
#include "auth/session.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"
#include "oauth/callback_listener.hpp"

namespace ombrelith::auth {

// Who signed in, from the provider's user endpoint; the status is not examined.
Result<AuthUser> fetch_provider_user(std::string_view provider, std::string_view access_token,
                                     const SignInHosts& hosts);

// One request to the provider listener. A Jira sign-in stores the Jira link's keys (access token,
// refresh token when there is one, the first accessible site's id as the cloud id) in the same
// transaction as the session. A sign-in or link the store does not take ends the flow with the
// store's message, in the browser and in `pending`.
oauth::CallbackAnswer handle_provider_callback(PendingOAuth& pending, const SignInHosts& hosts,
                                               const oauth::CallbackRequest& request);

// The provider flows' listener lines.
oauth::ListenerLines provider_listener_lines();

}  // namespace ombrelith::auth
