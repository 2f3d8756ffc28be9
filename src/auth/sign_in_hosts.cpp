// The sign-in hosts from the build's deployment settings.
#include "auth/sign_in_hosts.hpp"

#include "build_settings.hpp"

namespace ombrelith::auth {

SignInHosts SignInHosts::built_in() {
  return SignInHosts{build::kBackendUrl,      build::kBackendPublicKey, build::kAtlassianAuthUrl,
                     build::kAtlassianApiUrl, build::kLinearUrl,        build::kLinearApiUrl,
                     build::kGoogleAuthUrl,   build::kGoogleTokenUrl,   build::kGoogleUserinfoUrl};
}

}  // namespace ombrelith::auth
