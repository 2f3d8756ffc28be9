// The backend settings: environment first, then the build's deployment values.
#include "sync/backend_settings.hpp"

#include "build_settings.hpp"
#include "platform/environment.hpp"

namespace ombrelith::sync {
std::string backend_url() { return platform::get_utf8_env(kBackendUrlVariable).value_or(build::kBackendUrl); }

std::string backend_public_key() {
  return platform::get_utf8_env(kBackendKeyVariable).value_or(build::kBackendPublicKey);
}

Backend Backend::from_environment() { return Backend{backend_url(), backend_public_key(), kBackendTimeout}; }

}  // namespace ombrelith::sync
