// The one window "main": the web context (scheme, storage, downloads, automation), the web view
// with the page bridge and the navigation policy, and the GTK window around it.
#pragma once

#include "shell/app_context.hpp"

namespace ombrelith::shell {

class PageBridge;

struct ShellOptions {
  // Started by WebKitWebDriver: let it drive this window's view.
  bool automation = false;
};

// Creates and shows the window and starts loading the page. Closing the window quits the GTK loop.
void open_main_window(const AppContext& context, PageBridge& bridge, const ShellOptions& options);

// After the window has closed: waits until the web engine has stored what the page last wrote to
// its local storage (at most a few seconds).
void finish_website_data_writes();

}  // namespace ombrelith::shell
