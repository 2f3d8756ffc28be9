// The provider callback listener of the Jira and Linear sign-ins (and the Google row of the provider
// table): it checks the callback's state against the pending flow, exchanges the code with PKCE at
// the provider's token endpoint, looks up who signed in, stores the session (and, for Jira, the Jira
// link's tokens and cloud id) and answers the success page. A Linear link (start_linear_link) keeps
// the access token under linear_access_token instead, and the session stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/callback_listener.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/providers.hpp"
#include "auth/session.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"

namespace ombrelith::auth {

// The token answer's members that are used.
struct TokenAnswer {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
};

// The authorization-code exchange: form fields grant_type, code, code_verifier, client_id (only
// without a secret), redirect_uri; HTTP Basic with a secret; redirects are not followed. Fails with
// a description of what went wrong: the provider's error answer (its error, status and
// description), the transport failure, or an answer that is not a token answer; never a token or
// the raw answer.
Result<TokenAnswer> exchange_code(const OAuthClient& client, std::string_view code, std::string_view code_verifier);

// Who signed in, from the provider's user endpoint; the status is not examined.
Result<AuthUser> fetch_provider_user(std::string_view provider, std::string_view access_token,
                                     const SignInHosts& hosts);

// The Jira link's keys after a Jira sign-in: access token, refresh token when there is one, and the
// first accessible site's id as the cloud id.
void store_jira_sign_in_tokens(const std::string& access_token, const std::optional<std::string>& refresh_token,
                               const SignInHosts& hosts);

// One request to the provider listener.
CallbackAnswer handle_provider_callback(const PendingOAuth& pending, const SignInHosts& hosts,
                                        const CallbackRequest& request);

// The provider flows' listener lines.
ListenerLines provider_listener_lines();

}  // namespace ombrelith::auth
