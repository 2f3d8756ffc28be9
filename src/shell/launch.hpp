// Process start: environment files, the context, the window and the event loop.
#pragma once

#include "shell/main_window.hpp"

namespace ombrelith::shell {

// The process entry: loads ".env.local" then "../../.env.local" and calls run. Recognises the one
// option "--automation" (started by WebKitWebDriver). Does not return.
[[noreturn]] void launch(int argc, char** argv);

// Builds the context on its own thread, opens the window and runs the event loop until the window
// closes, then ends the process with code 0 without any clean-up. Start-up failures end it with
// code 101 and a line on standard error. When an agent already runs on the same store, its window
// is brought to the front instead, and this process ends with code 0 (see single_instance.hpp).
// Otherwise the screenshots an earlier run left in the scratch folder are removed first.
[[noreturn]] void run(const ShellOptions& options);

}  // namespace ombrelith::shell
