// The backend settings: environment first, then the build's deployment values.
#include "sync/backend_settings.hpp"

#include <glib.h>

#include <optional>

#include "build_settings.hpp"
#include "platform/environment.hpp"

namespace ombrelith::sync {
namespace {

std::optional<std::string> variable(const char* name) {
  auto value = platform::get_env(name);
  if (!value || !g_utf8_validate(value->data(), static_cast<gssize>(value->size()), nullptr)) return std::nullopt;
  return value;
}

}  // namespace

std::string backend_url() { return variable(kBackendUrlVariable).value_or(build::kBackendUrl); }

std::string backend_public_key() { return variable(kBackendKeyVariable).value_or(build::kBackendPublicKey); }

Backend Backend::from_environment() { return Backend{backend_url(), backend_public_key(), kBackendTimeout}; }

}  // namespace ombrelith::sync
