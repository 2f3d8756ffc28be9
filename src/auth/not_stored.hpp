// The end of a browser flow whose result the store did not take (busy past its wait, read-only,
// full, damaged): the browser is told so instead of success, and the failure is kept on the pending
// flow, where the page's poll finds it.
#pragma once

#include <string>
#include <string_view>

#include "auth/pending_oauth.hpp"
#include "oauth/callback_listener.hpp"

namespace ombrelith::auth {

// "Error: Could not store WHAT: MESSAGE" as the final answer (the code is spent: the flow must be
// started again), with MESSAGE recorded as the failure of `flow` in `pending`.
oauth::CallbackAnswer not_stored(PendingOAuth& pending, const PendingFlow& flow, std::string_view what,
                                 const std::string& message);

}  // namespace ombrelith::auth
