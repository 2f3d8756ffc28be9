// Browser opening for the sign-in flows.
#include "oauth/browser.hpp"

#include "platform/opener.hpp"
#include "platform/process.hpp"

namespace ombrelith::oauth {
namespace {

// Without an opener on PATH the system's own text ("No such file or directory") names nothing the
// user could act on.
Result<void> opener_present() {
  if (!platform::find_in_path("xdg-open")) return fail("xdg-open was not found on PATH: No such file or directory");
  return {};
}

}  // namespace

Result<void> launch_browser(const std::string& url) {
  if (auto present = opener_present(); !present) return present;
  return platform::open_url(url, platform::OpenWait::No);
}

}  // namespace ombrelith::oauth
