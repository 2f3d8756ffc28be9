// The sign-in flow in progress: one record for the whole process, through which start_auth hands
// the PKCE verifier, the provider and the OAuth state to the callback listener.
#pragma once

#include <optional>
#include <string>

#include "core/flow_failure.hpp"
#include "core/guarded.hpp"

namespace ombrelith::auth {

struct PendingFlow {
  std::optional<std::string> code_verifier;
  std::optional<std::string> provider;
  std::optional<std::string> csrf_state;
  // A tracker link rather than a sign-in: the token is kept beside the sign-in session, which
  // stays as it is.
  bool link_only = false;
};

// The record, and why the flow it holds ended without its result stored, once its callback failed
// that way (the page's poll reads it instead of waiting out its checks).
struct PendingOAuth : Guarded<PendingFlow> {
  FlowFailure failure;
};

// A provider flow (code_verifier, provider, state) or the hosted-backend flow (code_verifier,
// provider, no state: the backend keeps its own); `link_only` for a tracker link.
void set_pending_oauth(PendingOAuth& pending, std::string code_verifier, std::string provider,
                       std::optional<std::string> csrf_state, bool link_only = false);
// A copy of the record; it stays as it is until the next start replaces it.
PendingFlow copy_pending_oauth(const PendingOAuth& pending);
// Records `failure` for the flow `flow` was copied from; a newer start's flow has none.
void fail_pending_oauth(PendingOAuth& pending, const PendingFlow& flow, std::string failure);
// The failure of the flow the record holds now, if it ended with one.
std::optional<std::string> pending_oauth_failure(const PendingOAuth& pending);

}  // namespace ombrelith::auth
