// What the web view may show: only the embedded page. Any other address the page navigates to or
// opens in a new window goes to the system browser; files the page generates itself (blob: and
// data: addresses, such as the PDF export) become downloads.
#pragma once

#include <webkit2/webkit2.h>
#include <string_view>

#include "shell/downloads.hpp"

namespace ombrelith::shell {

enum class NavigationTarget {
  Page,      // the embedded page: shown in the view
  Blank,     // about:blank or about:srcdoc frames the page creates: shown
  Download,  // a file the page made (blob:/data:): saved as a download
  External,  // http, https or mailto: handed to the system browser
  Refused,   // anything else (file:, custom handlers, ...): dropped
};

NavigationTarget classify_navigation(std::string_view uri);

// Connects the policy to the view's navigation, new-window and response decisions. Downloads it
// lets through are granted in `permits`.
void attach_navigation_policy(WebKitWebView* view, DownloadPermits& permits);

}  // namespace ombrelith::shell
