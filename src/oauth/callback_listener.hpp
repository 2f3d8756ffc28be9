// The local sign-in callback listener shared by every browser sign-in: a small HTTP/1.1 server on
// 127.0.0.1:12345 of its own, one per process, owned by the application state.
//
// A sign-in start hands it the pending flow's handler before the browser opens; the listener binds
// the port then (five attempts one second apart unless the flow asks for fewer) and serves whichever
// flow was handed over last. It closes, with a log line, when that flow completes (its handler gives
// a final answer) or when `lifetime` has passed since the last start.
//
// Hostile local traffic cannot hold it: every connection has a deadline from accept to answer,
// a request head is capped in size and lines, the Host header is checked before anything else, a
// request that announces a body is refused without reading it, and at most `max_connections` wait at
// once (the oldest is closed for a new one). Every answer forbids framing and caching, and has
// "Connection: close".
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.hpp"
#include "oauth/redirect.hpp"

namespace ombrelith::oauth {

using QueryMap = std::map<std::string, std::string>;

struct ResolvedTarget {
  std::string path;   // as sent, dot segments removed, not decoded
  std::string query;  // the raw text after "?", without a fragment
};

// The target resolved against http://localhost:12345; nothing when it cannot be (it is not a path).
std::optional<ResolvedTarget> resolve_target(std::string_view target);

// A query decoded as form data: "+" is a blank, percent escapes are decoded (invalid UTF-8
// replaced), a piece without "=" is a key with an empty value, and the last of a repeated key wins.
QueryMap decode_query(std::string_view query);

// Whether a Host header names this listener.
bool is_listener_host(std::string_view host);

// The limits of one request head: the request line and the header lines with their line ends and
// the closing empty line.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{32} * 1024;
inline constexpr std::size_t kMaxHeadLines = 100;

// Where the head ends in what a connection has sent so far: the length of the head with its closing
// empty line, 0 while it is incomplete and within the limits, or nothing when it breaks a limit.
std::optional<std::size_t> find_head_end(std::string_view received);

// A request head, read in this order: its syntax (400), its one Host header (missing or repeated:
// 400; not this listener: 421), then whether it announces a body (413). `status` is 0 for a head
// the listener serves, else the status of the refusal.
struct RequestHead {
  int status = 0;
  std::string method;
  std::string target;
};
RequestHead parse_request_head(std::string_view head);

struct CallbackRequest {
  std::string path;
  QueryMap query;
};

struct CallbackAnswer {
  enum class Kind { Unanswered, Text, Html };
  Kind kind = Kind::Unanswered;
  std::string body;
  bool end = false;  // the flow is complete: close the listener once this answer is written

  static CallbackAnswer none() { return {}; }
  static CallbackAnswer text(std::string body, bool end = false) { return {Kind::Text, std::move(body), end}; }
  static CallbackAnswer html(std::string body, bool end = false) { return {Kind::Html, std::move(body), end}; }
};

// The whole HTTP answer the listener writes: the status line, Content-Type (for a body), the frame,
// cache and connection headers, the body. An unanswered request is an empty 500.
std::string render_answer(int status, const CallbackAnswer& answer);

// A flow's own log lines ("{}" in `busy` is the attempt number; an empty `busy` logs nothing after a
// failed attempt), under `prefix` (none when empty).
struct ListenerLines {
  std::string busy;
  std::string could_not_bind;
  std::string listening;
  std::string prefix = "Auth";
};

struct ListenerOptions {
  int port = kCallbackPort;
  std::chrono::milliseconds retry_pause = std::chrono::seconds(1);
  std::chrono::milliseconds lifetime = std::chrono::minutes(10);         // from the last start
  std::chrono::milliseconds request_deadline = std::chrono::seconds(5);  // from accept to answer
  std::size_t max_connections = 16;
};

using CallbackHandler = std::function<CallbackAnswer(const CallbackRequest&)>;

class CallbackListener {
 public:
  explicit CallbackListener(ListenerOptions options = {});
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  // Makes `handler` the one that answers callbacks from now on and restarts the time limit. Binds the
  // port first when this listener is not open, with up to `bind_attempts` attempts (`lines.busy`
  // after each failure); fails with `lines.could_not_bind` (also logged) when it cannot.
  Result<void> serve(const ListenerLines& lines, CallbackHandler handler, int bind_attempts = 5);

  // Closes the listener now, when it is open, with the log line "Callback listener closed: {reason}"
  // (under the prefix of the flow it served, as when it closes by itself).
  void close(std::string_view reason);

  bool is_open();

 private:
  struct Shared;
  void run(int listen_fd, std::shared_ptr<Shared> shared);

  ListenerOptions options_;
  std::mutex serve_mutex_;  // one start at a time
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace ombrelith::oauth
