// The hosted-backend side of the Google sign-in: the backend's authorization-code grant with PKCE
// (RFC 7636, RFC 8252). start_auth sends the challenge of a fresh verifier with the authorize URL;
// the backend sends the browser back to /callback with a code, which only the holder of that
// verifier can exchange. The listener exchanges it at the backend's token endpoint, looks the user
// up and stores the session. Nothing else the listener receives changes the session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/pending_oauth.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"
#include "oauth/callback_listener.hpp"

namespace ombrelith::auth {

// The backend's token answer: the members that are used.
struct BackendTokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
};

// POST {backend}/auth/v1/token?grant_type=pkce with the JSON body {"auth_code", "code_verifier"}
// and the publishable key as `apikey`. Fails with a description: the backend's error answer
// (`error_code` and `msg`, or `error` and `error_description`) with the status, the transport
// failure, or an answer without an access token; never a token or the raw answer.
Result<BackendTokens> exchange_backend_code(const SignInHosts& hosts, std::string_view code,
                                            std::string_view code_verifier);

// One request to the listener while the hosted-backend flow is pending: /callback with `code`
// completes the sign-in when the exchange with the pending verifier succeeds; /callback with
// `error` shows the backend's error. Everything else is left unanswered. A sign-in the store does
// not take ends the flow with the store's message, in the browser and in `pending`.
oauth::CallbackAnswer handle_backend_callback(PendingOAuth& pending, const SignInHosts& hosts,
                                              const oauth::CallbackRequest& request);

// The flow's listener lines.
oauth::ListenerLines backend_listener_lines();

}  // namespace ombrelith::auth
