// The sign-in command adapters: the browser sign-in and the Linear link get the pending flow and the
// callback listener, and every flow the build's hosts.
#pragma once

#include <string>

#include "auth/session.hpp"
#include "commands/app.hpp"
#include "core/result.hpp"

namespace ombrelith::commands {

Result<std::string> start_auth(App& app, const std::string& provider);
Result<std::string> start_linear_link(App& app);
Result<auth::AuthSession> login_with_code(const std::string& code);

}  // namespace ombrelith::commands
