// The hosted-backend callback listener of the Google sign-in: it answers /callback with the
// token-capture page, and /token (sent by that page with the tokens and this flow's one-time value)
// by looking the user up at the backend and storing the session, or ends the flow on an `error`.
#pragma once

#include "auth/callback_listener.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/sign_in_hosts.hpp"

namespace ombrelith::auth {

CallbackAnswer handle_backend_callback(const PendingOAuth& pending, const SignInHosts& hosts,
                                       const CallbackRequest& request);

void run_backend_callback_listener(const PendingOAuth& pending, const SignInHosts& hosts,
                                   const ListenerOptions& options = {});

}  // namespace ombrelith::auth
