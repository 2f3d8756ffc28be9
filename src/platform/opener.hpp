// Opening a URL in the user's browser (or the program the desktop assigns to it).
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::platform {

enum class OpenWait {
  No,       // returns once the opener has started; its exit is collected in the background
  ForExit,  // waits for the opener and fails when it exits with a failure status
};

// Runs the desktop's URL opener with `url` as its one argument, never through a shell. Fails with the
// system's error text when the opener cannot be started, and, when waiting, with its exit status.
Result<void> open_url(const std::string& url, OpenWait wait = OpenWait::ForExit);

}  // namespace ombrelith::platform
