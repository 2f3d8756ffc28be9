// The local sign-in callback listener shared by every browser sign-in: an HTTP/1.1 server on
// 127.0.0.1:12345 that binds with five attempts one second apart (a flow may ask for fewer), takes one request at a
// time in arrival order, answers only the Host names localhost:12345 and 127.0.0.1:12345, resolves each target against
// http://localhost:12345, and hands path and decoded query to its flow's handler. A request the handler leaves
// unanswered gets an empty 500; a handler's final answer closes the listener, after which the thread that ran it
// returns and the port is free.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"

namespace ombrelith::auth {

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

struct CallbackRequest {
  std::string path;
  QueryMap query;
};

struct CallbackAnswer {
  enum class Kind { None, Text, Html };
  Kind kind = Kind::None;
  std::string body;
  bool end = false;  // close the listener once this answer is written

  static CallbackAnswer none() { return {}; }
  static CallbackAnswer text(std::string body, bool end = false) { return {Kind::Text, std::move(body), end}; }
  static CallbackAnswer html(std::string body, bool end = false) { return {Kind::Html, std::move(body), end}; }
};

// The listener's own log lines ("{}" in `busy` is the attempt number; an empty `busy` logs nothing
// after a failed attempt), under `prefix` (none when empty).
struct ListenerLines {
  std::string busy;
  std::string could_not_bind;
  std::string listening;
  std::string prefix = "Auth";
};

struct ListenerOptions {
  int port = kCallbackPort;
  std::chrono::milliseconds retry_pause = std::chrono::seconds(1);
  int bind_attempts = 5;
};

using CallbackHandler = std::function<CallbackAnswer(const CallbackRequest&)>;

// Starts a listener's body on a detached thread of its own (nothing joins it); fails with "Failed to
// start the callback listener: ..." when no thread can be made.
Result<void> start_listener_thread(std::function<void()> body);

// Runs on the calling thread until the handler gives a final answer, waiting for requests fails, or
// the port could not be bound.
void run_callback_listener(const ListenerLines& lines, const CallbackHandler& handler,
                           const ListenerOptions& options = {});

}  // namespace ombrelith::auth
