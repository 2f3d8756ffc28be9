// The local sign-in callback listener shared by every browser sign-in: a small HTTP/1.1 server on
// port 12345 of 127.0.0.1 and, where the machine has it, ::1, one per process, owned by the
// application state.
//
// A sign-in start hands it the pending flow's handler and the provider's authorize address before
// the browser opens; the listener binds both loopback addresses then (five attempts one second
// apart unless the flow asks for fewer; a port held by another program on either fails the start)
// and gives back the flow's start page, the address the browser opens. It serves whichever flow was
// handed over last, and closes, with a log line, when that flow completes (its handler gives a
// final answer), when its start page is opened a second time, or when `lifetime` has passed since
// the last start.
//
// The start page binds the flow to the browser that opens it (see listener_loop.hpp); the
// authorize address, with its PKCE challenge and state, reaches only that browser. The flow's
// handler runs on the exchange worker, one call at a time and a few a second at most, while the
// loop goes on serving every other connection within its deadline.
//
// Hostile local traffic cannot hold it: every connection has a deadline from accept to answer,
// a request head is capped in size and lines, the Host header is checked before anything else, a
// request that announces a body is refused without reading it, and at most `max_connections` wait at
// once (the oldest is closed for a new one). Every answer forbids framing and caching, and has
// "Connection: close".
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "oauth/exchange_worker.hpp"
#include "oauth/listener_loop.hpp"
#include "oauth/request_head.hpp"

namespace ombrelith::oauth {

// A flow's own log lines ("{}" in `busy` is the attempt number; an empty `busy` logs nothing after a
// failed attempt), under `prefix` (none when empty).
struct ListenerLines {
  std::string busy;
  std::string could_not_bind;
  std::string listening;
  std::string prefix = "Auth";
};

class CallbackListener {
 public:
  explicit CallbackListener(ListenerOptions options = {});
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Makes `handler` the one that answers callbacks from now on, with a new start page that sends
  // the browser on to `authorize_url`, and restarts the time limit. Binds the port first when this
  // listener is not open, with up to `bind_attempts` attempts (`lines.busy` after each failure);
  // fails with `lines.could_not_bind` (also logged) when it cannot. Gives the start page's address
  // (http://localhost:12345/start/<one-time value>) for the browser.
  Result<std::string> serve(const ListenerLines& lines, std::string authorize_url, CallbackHandler handler,
                            int bind_attempts = 5);

  // Closes the listener now, when it is open, with the log line "Callback listener closed: {reason}"
  // (under the prefix of the flow it served, as when it closes by itself).
  void close(std::string_view reason);

  bool is_open();

 private:
  ListenerOptions options_;
  std::mutex serve_mutex_;  // one start at a time
  ExchangeWorker worker_;
  std::shared_ptr<ServedFlow> flow_;
  std::thread thread_;
};

}  // namespace ombrelith::oauth
