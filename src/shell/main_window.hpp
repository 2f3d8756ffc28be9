// The one window "main": the web context (scheme, storage, downloads, automation), the web view
// with the page bridge and the navigation policy, and the GTK window around it.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>

#include "shell/app_context.hpp"
#include "shell/downloads.hpp"
#include "shell/gobject_ptr.hpp"

namespace ombrelith::shell {

class PageBridge;

struct ShellOptions {
  // Started by WebKitWebDriver: let it drive this window's view.
  bool automation = false;
};

// At most `kMax` page reloads in any `kWindow`: a page whose web process keeps ending is not
// reloaded in a loop.
class RestartLimit {
 public:
  static constexpr std::size_t kMax = 3;
  static constexpr std::chrono::seconds kWindow{60};
  // Whether a restart at `now` is allowed; an allowed one is counted.
  bool allow(std::chrono::steady_clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kWindow) recent_.pop_front();
    if (recent_.size() >= kMax) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  std::deque<std::chrono::steady_clock::time_point> recent_;
};

// Everything the window's signal handlers reach; owned by the application for the life of the
// process. Declared in the order the parts must go away in reverse: the window (and the view in it)
// before the download settings and restart count its handlers reach, those before the data manager.
struct MainWindow {
  const AppContext* context = nullptr;
  GObjectPtr<WebKitWebsiteDataManager> data_manager;
  DownloadSettings downloads;
  RestartLimit page_restarts;
  WebKitWebView* view = nullptr;  // owned by the window
  GtkWidget* window = nullptr;    // owned by GTK until destroyed
};

// Creates and shows the window into `main` and starts loading the page. Closing the window quits
// the GTK loop. The agent's data folder is made owner-only before the web engine writes into it.
void open_main_window(MainWindow& main, const AppContext& context, PageBridge& bridge, const ShellOptions& options);

// After the window has closed: waits until the web engine has stored what the page last wrote to
// its local storage (at most a few seconds).
void finish_website_data_writes(MainWindow& main);

}  // namespace ombrelith::shell
