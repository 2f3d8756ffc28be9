// The pending sign-in flow record.
#include "auth/pending_oauth.hpp"

#include <utility>

namespace ombrelith::auth {

void PendingOAuth::set(PendingFlow flow) {
  std::lock_guard lock(mutex_);
  flow_ = std::move(flow);
}

PendingFlow PendingOAuth::take() const {
  std::lock_guard lock(mutex_);
  return flow_;
}

void set_pending_oauth(PendingOAuth& pending, std::string code_verifier, std::string provider,
                       std::optional<std::string> csrf_state, bool link_only) {
  pending.set(PendingFlow{std::move(code_verifier), std::move(provider), std::move(csrf_state), link_only});
}

PendingFlow take_pending_oauth(const PendingOAuth& pending) { return pending.take(); }

}  // namespace ombrelith::auth
