// The web view's navigation policy: what classify_navigation (shell/policy/navigation_target.hpp)
// says, applied to the view's navigation, new-window and response decisions.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/policy/download_policy.hpp"
#include "shell/policy/navigation_target.hpp"

namespace ombrelith::shell {

// Connects the policy to the view's navigation, new-window and response decisions. Downloads it
// lets through are granted in `permits`.
void attach_navigation_policy(WebKitWebView* view, DownloadPermits& permits);

}  // namespace ombrelith::shell
