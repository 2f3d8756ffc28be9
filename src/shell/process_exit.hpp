// Ending the process at once, without running destructors or handlers: the agent's threads and
// child processes are left as they are, and only the standard streams are flushed.
#pragma once

#include <string>

namespace ombrelith::shell {

[[noreturn]] void exit_now(int code);

// Start-up that cannot proceed: the message as one line on standard error, then exit code 101.
[[noreturn]] void exit_with_error(const std::string& message);

}  // namespace ombrelith::shell
