// URL opening on Linux: `xdg-open URL`, started like every other child (an argument vector, no
// shell, no inherited descriptors, no secrets in its environment).
#include "platform/opener.hpp"

#include <fmt/format.h>

#include "platform/process.hpp"

namespace ombrelith::platform {

Result<void> open_url(const std::string& url, OpenWait wait) {
  ProcessOptions options;
  options.program = "xdg-open";
  options.args = {url};
  options.in = Stdio::null();  // the opener reads nothing from us
  auto child = ChildProcess::spawn(options);
  if (!child) return fail(std::move(child.error()));
  // Released unwaited, the child is collected in the background when it ends.
  if (wait == OpenWait::No) return {};

  auto status = child->wait();
  if (!status) return fail(std::move(status.error()));
  if (status->success()) return {};
  if (status->code) return fail(fmt::format("xdg-open exited with status {}", *status->code));
  return fail(fmt::format("xdg-open ended by signal {}", status->signal));
}

}  // namespace ombrelith::platform
