// Opening the user's browser for a sign-in, through the platform's URL opener (xdg-open with the
// URL as its one argument, never a shell).
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::oauth {

// The opener is started and never waited for (it may live as long as the browser it started; it is
// reaped in the background); only a failure to start it is an error, its system text the whole error.
Result<void> launch_browser(const std::string& url);

}  // namespace ombrelith::oauth
