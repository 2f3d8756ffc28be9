// The native half of the command bridge: receives the page's command messages, checks that they
// come from the embedded page, runs them and replies to each message (which settles the page's
// waiting Promise); sends events to the page.
//
// Every call goes to the dispatcher, which runs serial commands one at a time, in arrival order, on
// the bridge's command thread (so a slow command never freezes the window) and asynchronous ones on
// the application's worker pool. Replies and events are delivered on the GTK thread.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "commands/command_table.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "runtime/worker_pool.hpp"

namespace ombrelith::shell {

class PageBridge {
 public:
  PageBridge(commands::AppState& state, runtime::WorkerPool& async_pool);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Adds the bridge scripts (document start, top frame) to `manager`.
  void install(WebKitUserContentManager* manager);

  // Takes one user message that the view received: a command call is run and replied to (TRUE),
  // any other message is left alone (FALSE). GTK thread.
  gboolean handle_message(WebKitUserMessage* message);

  // The view whose page may call commands and receives events. Set once the view exists.
  void set_view(WebKitWebView* view) { view_ = view; }

  commands::App& app() { return app_; }

  // Sends an event with its JSON payload to the page. Any thread.
  void emit(std::string_view event, std::string payload_json);

  // The shell's own message, never a command: the page announces the address of a download it is
  // about to start (a file it built, such as the PDF export), so that the shell accepts it without
  // a click. The handler checks the address and answers with an error or nothing.
  using DownloadAnnouncer = std::function<Result<void>(std::string_view url)>;
  void on_expect_download(DownloadAnnouncer announcer) { expect_download_ = std::move(announcer); }

 private:
  bool sender_is_page() const;
  commands::Reply expect_download(const json::Json& args);

  // Declared in the order they must go away in reverse: the command thread first (it finishes its
  // queued commands, which reach `app_`, and drops their replies), then what those commands reached.
  WebKitWebView* view_ = nullptr;  // owned by the window
  DownloadAnnouncer expect_download_;
  commands::App app_;
  runtime::WorkerPool command_thread_{1};
};

}  // namespace ombrelith::shell
