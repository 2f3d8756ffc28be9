// The sign-in flow in progress: one record for the whole process, guarded by one mutex, through
// which start_auth hands the PKCE verifier, the provider and the OAuth state to the callback
// listener. The mutex only guards replacing
// and copying the whole record; it is never held across I/O.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ombrelith::auth {

struct PendingFlow {
  std::optional<std::string> code_verifier;
  std::optional<std::string> provider;
  std::optional<std::string> csrf_state;
  // A tracker link rather than a sign-in: the token is kept beside the sign-in session, which
  // stays as it is.
  bool link_only = false;
};

class PendingOAuth {
 public:
  // Replaces every slot at once.
  void set(PendingFlow flow);
  // Copies of the slots; they stay as they are.
  PendingFlow take() const;

 private:
  mutable std::mutex mutex_;
  PendingFlow flow_;
};

// A provider flow (code_verifier, provider, state) or the hosted-backend flow (code_verifier,
// provider, no state: the backend keeps its own); `link_only` for a tracker link.
void set_pending_oauth(PendingOAuth& pending, std::string code_verifier, std::string provider,
                       std::optional<std::string> csrf_state, bool link_only = false);
PendingFlow take_pending_oauth(const PendingOAuth& pending);

}  // namespace ombrelith::auth
