// The callback listener's poll loop and the flow it serves.
//
// One loop, on the listener's thread, watches the listening sockets (127.0.0.1 and ::1) and the
// connections that wait. Each turn it follows the flow (a close asked for, the time limit), takes
// the answers the exchange worker finished, drops connections past their deadline, waits for
// events, serves the ready connections, accepts new ones and hands queued requests to the worker.
//
// A flow is bound to the browser that opens its start page: `/start/<token>` answers once, with a
// redirect to the authorize address and the flow's cookie (HttpOnly, SameSite=Lax); only requests
// that carry the cookie reach the flow's handler. A second request for the start page cancels the
// flow, and a program of another user (as the kernel tells the peer's owner) is refused it.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "oauth/connection.hpp"
#include "oauth/exchange_worker.hpp"
#include "oauth/redirect.hpp"
#include "oauth/request_head.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::oauth {

struct ListenerOptions {
  int port = kCallbackPort;
  std::chrono::milliseconds retry_pause = std::chrono::seconds(1);
  std::chrono::milliseconds lifetime = std::chrono::minutes(10);         // from the last start
  std::chrono::milliseconds request_deadline = std::chrono::seconds(5);  // from accept to answer
  std::size_t max_connections = 16;
  std::chrono::milliseconds exchange_spacing = std::chrono::milliseconds(250);  // between handler calls
};

using CallbackHandler = std::function<CallbackAnswer(const CallbackRequest&)>;

// The start page's path, and the cookie it gives the browser.
inline constexpr std::string_view kStartPath = "/start/";
inline constexpr std::string_view kFlowCookie = "ombrelith_sign_in";

// What a start brings: its log prefix, its handler, where its start page sends the browser, and its
// two random values (the start page's token and the cookie).
struct FlowStart {
  std::string prefix;
  std::shared_ptr<const CallbackHandler> handler;
  std::string authorize_url;
  std::string start_token;
  std::string cookie;
};

// The flow a listener serves, shared by the starts (which replace it), the loop and the exchange
// worker, under `mutex`; never held across I/O.
struct ServedFlow {
  // One finished handler call, for the connection it answers.
  struct Delivery {
    std::uint64_t connection = 0;
    CallbackAnswer answer;
  };

  std::mutex mutex;
  bool open = true;   // serving; false once closed or asked to close
  bool stop = false;  // the owner is going away
  std::string close_reason;
  FlowStart start;
  std::uint64_t generation = 0;  // counts the starts, so that a flow replaced meanwhile is not closed
  std::chrono::steady_clock::time_point deadline;
  bool started = false;         // the start page has answered
  bool refusal_logged = false;  // another user's program was refused the start page
  // The handler call that runs: for which connection, in which generation.
  struct Running {
    std::uint64_t connection = 0;
    std::uint64_t generation = 0;
  };
  std::optional<Running> running;
  std::deque<Delivery> delivered;

  // A served flow with its wake-up pipe; the system's text when the pipe cannot be made.
  static Result<std::shared_ptr<ServedFlow>> create(FlowStart start, std::chrono::steady_clock::time_point deadline);
  // Serves `next` from now on (under `mutex`).
  void replace(FlowStart next, std::chrono::steady_clock::time_point next_deadline);
  // Closes the flow, when it is open, for `reason` (under `mutex`).
  void close(std::string reason);
  // Wakes the loop (its poll returns); safe from any thread.
  void wake() const;
  int wake_fd() const { return wake_read_.get(); }

 private:
  platform::UniqueFd wake_read_;
  platform::UniqueFd wake_write_;
};

class ListenerLoop {
 public:
  // Serves `flow` on the `listening` sockets (none: only connections handed over by adopt).
  ListenerLoop(std::shared_ptr<ServedFlow> flow, ExchangeWorker& worker, const ListenerOptions& options,
               std::vector<platform::UniqueFd> listening);

  // Takes a connection accepted elsewhere, as accept does (the fuzz target's socket pairs).
  void adopt(platform::UniqueFd connection);
  // One turn of the loop; false once it is done: the flow closed and every answer written, the
  // owner going away, or waiting failed (which closes the listener without a message).
  bool turn();
  // The connections it holds.
  std::size_t connections() const { return connections_.size(); }

 private:
  struct QueuedCall {
    std::uint64_t connection = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<const CallbackHandler> handler;
    CallbackRequest request;
  };

  bool follow_flow(Clock::time_point now);
  void take_answers();
  void drop_expired(Clock::time_point now);
  std::vector<pollfd> wait_for_events();
  void serve_connections(const std::vector<pollfd>& fds);
  void accept_connections(const std::vector<pollfd>& fds);
  void start_calls(Clock::time_point now);

  Connection& add(platform::UniqueFd fd);
  void read(Connection& c);
  void route(Connection& c, std::size_t head_size);
  CallbackAnswer start_page(const Connection& c, const RequestHead& head, std::string_view token);
  Connection* find(std::uint64_t id);

  std::shared_ptr<ServedFlow> flow_;
  ExchangeWorker& worker_;
  ListenerOptions options_;
  std::vector<platform::UniqueFd> listening_;
  std::vector<Connection> connections_;
  std::deque<QueuedCall> queue_;
  std::uint64_t next_id_ = 1;
  bool open_ = true;
  bool failed_ = false;
  std::string prefix_;  // the log prefix of the flow served
  Clock::time_point flow_deadline_;
};

}  // namespace ombrelith::oauth
