// A browser flow's result that the store did not take.
#include "auth/not_stored.hpp"

#include <fmt/format.h>

namespace ombrelith::auth {

oauth::CallbackAnswer not_stored(PendingOAuth& pending, const PendingFlow& flow, std::string_view what,
                                 const std::string& message) {
  fail_pending_oauth(pending, flow, message);
  return oauth::CallbackAnswer::text(fmt::format("Error: Could not store {}: {}", what, message), true);
}

}  // namespace ombrelith::auth
