// The pasted-token sign-in: the whole address the browser ended on, its fragment, or a bare access
// token, checked with the hosted backend and stored as a "google" session.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "auth/session.hpp"
#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"

namespace ombrelith::auth {

// "a=1&b=2" split at every "&" and each piece at its first "="; pieces without "=" are skipped;
// nothing is decoded or trimmed; the last of a repeated key wins.
std::map<std::string, std::string> parse_fragment_params(std::string_view text);

Result<AuthSession> login_with_code(const std::string& code, const SignInHosts& hosts);

}  // namespace ombrelith::auth
