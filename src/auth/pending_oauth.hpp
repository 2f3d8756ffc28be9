// The sign-in flow in progress: one record for the whole process, guarded by one mutex, through
// which start_auth hands the PKCE verifier, the provider, the OAuth state and the hosted-backend
// flow nonce to whichever listener thread holds the callback port. The mutex only guards replacing
// and copying the whole record; it is never held across I/O.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ombrelith::auth {

// The verifier slot's marker for the hosted-backend flow, which keeps no verifier of its own.
inline constexpr const char* kBackendFlowMarker = "supabase";

struct PendingFlow {
  std::optional<std::string> code_verifier;
  std::optional<std::string> provider;
  std::optional<std::string> csrf_state;
  // The hosted-backend flow's one-time value: the token-capture page sends it back with the tokens,
  // so that a request for /token that did not come through this flow's page is refused.
  std::optional<std::string> backend_nonce;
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

// A provider flow (code_verifier, provider, state) or the hosted-backend flow (the marker, the
// provider, no state, and the nonce).
void set_pending_oauth(PendingOAuth& pending, std::string code_verifier, std::string provider,
                       std::optional<std::string> csrf_state, std::optional<std::string> backend_nonce = std::nullopt);
PendingFlow take_pending_oauth(const PendingOAuth& pending);

}  // namespace ombrelith::auth
