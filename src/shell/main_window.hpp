// The one window "main": the web context (scheme, storage, downloads, automation), the web view
// with the page bridge and the navigation policy, and the GTK window around it.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"
#include "shell/downloads.hpp"

namespace ombrelith::shell {

class PageBridge;

struct ShellOptions {
  // Started by WebKitWebDriver: let it drive this window's view.
  bool automation = false;
};

// Everything the window's signal handlers reach; owned by the application for the life of the
// process.
struct MainWindow {
  const AppContext* context = nullptr;
  WebKitWebsiteDataManager* data_manager = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  DownloadSettings downloads;
};

// Creates and shows the window into `main` and starts loading the page. Closing the window quits
// the GTK loop. The agent's data folder is made owner-only before the web engine writes into it.
void open_main_window(MainWindow& main, const AppContext& context, PageBridge& bridge, const ShellOptions& options);

// After the window has closed: waits until the web engine has stored what the page last wrote to
// its local storage (at most a few seconds).
void finish_website_data_writes(MainWindow& main);

}  // namespace ombrelith::shell
