// Opening the user's browser for a sign-in, through the platform's URL opener (xdg-open with the
// URL as its one argument, never a shell).
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::auth {

// The provider flows: the opener is started and not waited for; a start failure's system text is
// the whole error.
Result<void> launch_browser(const std::string& url);

// The hosted-backend flow: the opener is waited for, and an exit with a failure status is an error.
Result<void> open_url_and_wait(const std::string& url);

}  // namespace ombrelith::auth
