// The native half of the command bridge: receives the page's command messages, checks that they
// come from the embedded page, runs them and answers the waiting Promise; sends events to the page.
//
// Every call goes to the dispatcher, which runs serial commands one at a time, in arrival order, on
// the bridge's command thread (so a slow command never freezes the window) and asynchronous ones on
// the application's worker pool. Replies and events are delivered on the GTK thread.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "runtime/worker_pool.hpp"

namespace ombrelith::agent {
struct AppState;
}

namespace ombrelith::shell {

class PageBridge {
 public:
  PageBridge(agent::AppState& state, runtime::WorkerPool& async_pool);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the bridge script (document start, top frame) and the reply handler to `manager`.
  void install(WebKitUserContentManager* manager);

  // The view whose page may call commands and receives events. Set once the view exists.
  void set_view(WebKitWebView* view) { view_ = view; }

  commands::App& app() { return app_; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);
  void emit(std::string_view event, std::string payload_json);
  bool sender_is_page() const;

  WebKitWebView* view_ = nullptr;  // owned by the window
  runtime::WorkerPool command_thread_{1};
  commands::App app_;
};

}  // namespace ombrelith::shell
