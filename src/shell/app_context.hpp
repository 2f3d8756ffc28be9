// The application's fixed configuration: identity, the one window and the embedded page.
#pragma once

#include <string>

#include "core/result.hpp"

namespace ombrelith::shell {

struct WindowConfig {
  std::string label;  // the window's name
  std::string title;
  std::string url;  // the page it shows
  int width;        // initial inner size, logical pixels
  int height;
  int min_width;
  int min_height;
  bool resizable;
};

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  // The name the application gives itself to WebDriver (capability browserName).
  std::string automation_name;
  WindowConfig window;
};

// The configuration, checked against the embedded page: fails when the page has no index.html or
// it cannot be decompressed.
Result<AppContext> build_app_context();

// Builds the context on a thread of its own with an 8 MiB stack and waits for it. Exits the process
// with code 101 and a line on standard error when the thread cannot be created or the build fails.
AppContext context_builder_thread();

}  // namespace ombrelith::shell
