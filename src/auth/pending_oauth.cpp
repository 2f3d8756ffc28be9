// The pending sign-in flow record.
#include "auth/pending_oauth.hpp"

#include <utility>

namespace ombrelith::auth {

void set_pending_oauth(PendingOAuth& pending, std::string code_verifier, std::string provider,
                       std::optional<std::string> csrf_state, bool link_only) {
  pending.set(PendingFlow{std::move(code_verifier), std::move(provider), std::move(csrf_state), link_only});
}

PendingFlow copy_pending_oauth(const PendingOAuth& pending) { return pending.copy(); }

void fail_pending_oauth(PendingOAuth& pending, const PendingFlow& flow, std::string failure) {
  if (flow.code_verifier) pending.failure.record(*flow.code_verifier, std::move(failure));
}

std::optional<std::string> pending_oauth_failure(const PendingOAuth& pending) {
  return pending.failure.of(pending.copy().code_verifier);
}

}  // namespace ombrelith::auth
