// The poll loop over the listening sockets and the connections, the start page and the cookie that
// bind a flow to its browser, and the hand-over of requests to the exchange worker.
#include "oauth/listener_loop.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/constant_time.hpp"
#include "core/log.hpp"
#include "platform/peer_owner.hpp"

namespace ombrelith::oauth {
namespace {

// The listener's own refusals, shown in the browser.
constexpr const char* kNotThisBrowser = "Error: This browser did not start the sign-in. Start it again from Ombrelith.";
constexpr const char* kNoLongerWaiting = "Error: This sign-in is no longer waiting. Start it again from Ombrelith.";
constexpr const char* kAnotherUser = "Error: This sign-in belongs to another user of this computer.";
constexpr const char* kOpenedTwice =
    "Error: The sign-in's start page was opened twice, so the sign-in was cancelled. Start it again from Ombrelith.";

std::string minutes_text(std::chrono::milliseconds limit) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes * 60000 == limit.count()) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  return fmt::format("{} ms", limit.count());
}

// The flow's cookie: for this host, every path (a callback may arrive on any), until the flow's
// time limit; never for scripts, and sent on the provider's redirect (a top-level navigation) but
// not on requests that other sites' pages make.
std::string flow_cookie(std::string_view value, std::chrono::seconds max_age) {
  return fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Lax", kFlowCookie, value,
                     std::max<long long>(max_age.count(), 0));
}

}  // namespace

Result<std::shared_ptr<ServedFlow>> ServedFlow::create(FlowStart start,
                                                       std::chrono::steady_clock::time_point deadline) {
  auto flow = std::make_shared<ServedFlow>();
  int wake[2] = {-1, -1};
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
    return fail(fmt::format("Failed to start the callback listener: {}", std::system_category().message(errno)));
  flow->wake_read_.reset(wake[0]);
  flow->wake_write_.reset(wake[1]);
  flow->start = std::move(start);
  flow->deadline = deadline;
  return flow;
}

void ServedFlow::replace(FlowStart next, std::chrono::steady_clock::time_point next_deadline) {
  start = std::move(next);
  deadline = next_deadline;
  ++generation;
  started = false;
  refusal_logged = false;
}

void ServedFlow::close(std::string reason) {
  if (!open) return;
  open = false;
  close_reason = std::move(reason);
}

void ServedFlow::wake() const {
  char byte = 1;
  [[maybe_unused]] auto n = ::write(wake_write_.get(), &byte, 1);
}

ListenerLoop::ListenerLoop(std::shared_ptr<ServedFlow> flow, ExchangeWorker& worker, const ListenerOptions& options,
                           std::vector<platform::UniqueFd> listening)
    : flow_(std::move(flow)), worker_(worker), options_(options), listening_(std::move(listening)) {
  std::lock_guard lock(flow_->mutex);
  prefix_ = flow_->start.prefix;
  flow_deadline_ = flow_->deadline;
}

bool ListenerLoop::turn() {
  if (!follow_flow(Clock::now())) return false;
  take_answers();  // before the drop: a final answer closes the flow, and is written all the same
  drop_expired(Clock::now());
  if (!open_ && connections_.empty()) return false;
  auto fds = wait_for_events();
  if (failed_) return false;
  serve_connections(fds);
  accept_connections(fds);
  start_calls(Clock::now());
  return true;
}

void ListenerLoop::adopt(platform::UniqueFd connection) {
  if (!open_) return;
  read(add(std::move(connection)));
}

// The starts and the worker change the flow: a newer start, a close asked for, a complete sign-in.
// The time limit runs out here, unless the flow's own handler call is still running.
bool ListenerLoop::follow_flow(Clock::time_point now) {
  std::string closed_reason;
  {
    std::lock_guard lock(flow_->mutex);
    if (flow_->stop) return false;
    const auto& running = flow_->running;
    bool own_call_runs = running && running->generation == flow_->generation;
    if (flow_->open && now >= flow_->deadline && !own_call_runs)
      flow_->close(fmt::format("no sign-in callback came within {}", minutes_text(options_.lifetime)));
    prefix_ = flow_->start.prefix;
    flow_deadline_ = flow_->deadline;
    if (flow_->open || !open_) return true;
    closed_reason = flow_->close_reason;
  }
  open_ = false;
  listening_.clear();
  log::info(prefix_, "Callback listener closed: {}", closed_reason);
  return true;
}

// Connections past their deadline are closed; once the listener is closed only answers that are
// still being written are finished.
void ListenerLoop::drop_expired(Clock::time_point now) {
  for (auto& c : connections_) {
    if (c.state() == Connection::State::Closed) continue;
    if (c.expired(now) || (!open_ && c.state() != Connection::State::Writing)) c.close();
  }
  std::erase_if(connections_, [](const Connection& c) { return c.state() == Connection::State::Closed; });
}

// Waits until something happens or the next deadline (at most a second): the wake-up pipe first,
// then the listening sockets, then each connection in accept order.
std::vector<pollfd> ListenerLoop::wait_for_events() {
  auto now = Clock::now();
  std::vector<pollfd> fds;
  fds.push_back({flow_->wake_fd(), POLLIN, 0});
  for (const auto& l : listening_) fds.push_back({l.get(), POLLIN, 0});
  auto next = open_ ? flow_deadline_ : now + std::chrono::seconds(1);
  for (const auto& c : connections_) {
    short events = c.poll_events();
    // A connection that waits for the handler is not watched: a client that hung up would wake
    // the loop on every turn.
    fds.push_back({events != 0 ? c.fd() : -1, events, 0});
    if (c.state() != Connection::State::Exchanging) next = std::min(next, c.deadline());
  }
  if (!queue_.empty()) {
    // The worker's own answer wakes the loop; one it finished for an earlier listener does not.
    auto ready = worker_.ready_at();
    next = std::min(next, ready ? std::max(*ready, now) : now + std::chrono::milliseconds(100));
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
  int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
  if (ready < 0 && errno != EINTR) {
    // Waiting failed: close the listener without a message.
    {
      std::lock_guard lock(flow_->mutex);
      flow_->open = false;
    }
    open_ = false;
    failed_ = true;
    listening_.clear();
    return fds;
  }
  char drop[64];
  while (::read(flow_->wake_fd(), drop, sizeof drop) > 0) {
  }
  if (ready <= 0)
    for (auto& f : fds) f.revents = 0;
  return fds;
}

// The answers of finished handler calls, for connections that still wait for them.
void ListenerLoop::take_answers() {
  std::deque<ServedFlow::Delivery> delivered;
  {
    std::lock_guard lock(flow_->mutex);
    delivered.swap(flow_->delivered);
  }
  for (auto& d : delivered) {
    Connection* c = find(d.connection);
    if (c != nullptr && c->state() == Connection::State::Exchanging) c->answer(render_answer(500, d.answer));
  }
}

// Existing connections first, in accept order (those polled; the ones accepted later are read as
// they are accepted).
void ListenerLoop::serve_connections(const std::vector<pollfd>& fds) {
  std::size_t first = 1 + listening_.size();
  for (std::size_t i = 0; i < connections_.size() && first + i < fds.size(); ++i) {
    auto& c = connections_[i];
    if (fds[first + i].revents == 0) continue;
    switch (c.state()) {
      case Connection::State::Reading:
        read(c);
        break;
      case Connection::State::Writing:
        c.write_more();
        break;
      case Connection::State::Draining:
        c.drain();
        break;
      case Connection::State::Queued:
      case Connection::State::Exchanging:
      case Connection::State::Closed:
        break;
    }
  }
}

void ListenerLoop::accept_connections(const std::vector<pollfd>& fds) {
  for (std::size_t l = 0; l < listening_.size() && open_; ++l) {
    if ((fds[1 + l].revents & POLLIN) == 0) continue;
    for (std::size_t n = 0; n < options_.max_connections; ++n) {
      platform::UniqueFd fd(::accept4(listening_[l].get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd.valid()) break;
      // A browser sends its request at once: serve it before more connections arrive.
      read(add(std::move(fd)));
    }
  }
}

// Hands queued requests, oldest first, to the worker as far as it takes them.
void ListenerLoop::start_calls(Clock::time_point now) {
  while (!queue_.empty()) {
    QueuedCall& next = queue_.front();
    Connection* c = find(next.connection);
    if (c == nullptr || c->state() != Connection::State::Queued) {
      queue_.pop_front();
      continue;
    }
    // Only this thread starts calls: a worker ready now takes the call.
    auto ready = worker_.ready_at();
    if (!ready || *ready > now) break;
    bool current = false;
    {
      std::lock_guard lock(flow_->mutex);
      current = flow_->open && next.generation == flow_->generation;
      if (current) flow_->running = ServedFlow::Running{next.connection, next.generation};
    }
    if (!current) {  // its flow was replaced while it waited: its cookie is no longer good
      c->answer(render_answer(0, CallbackAnswer::refusal(404, kNoLongerWaiting)));
      queue_.pop_front();
      continue;
    }
    ExchangeWorker::Call call{
        [handler = next.handler, request = next.request] { return (*handler)(request); },
        [flow = flow_, id = next.connection, generation = next.generation](CallbackAnswer answer) {
          std::lock_guard lock(flow->mutex);
          if (answer.end) {
            answer.set_cookie = fmt::format("{}=; Path=/; Max-Age=0; HttpOnly; SameSite=Lax", kFlowCookie);
            if (generation == flow->generation) flow->close("the sign-in is complete");
          }
          if (flow->running && flow->running->connection == id) flow->running.reset();
          flow->delivered.push_back({id, std::move(answer)});
          flow->wake();
        }};
    if (!worker_.try_start(std::move(call), now)) {
      std::lock_guard lock(flow_->mutex);
      auto& running = flow_->running;
      if (running && running->connection == next.connection) running.reset();
      break;
    }
    c->exchange();
    queue_.pop_front();
  }
}

Connection& ListenerLoop::add(platform::UniqueFd fd) {
  std::erase_if(connections_, [](const Connection& c) { return c.state() == Connection::State::Closed; });
  if (connections_.size() >= options_.max_connections) {
    // Full: one makes room, oldest first among those still reading their head, then among those
    // already answered, then those being answered; a request waiting for the handler goes last (it
    // carries the flow's cookie), and the one whose handler runs never.
    auto rank = [](const Connection& c) {
      int order = c.state() == Connection::State::Reading    ? 0
                  : c.state() == Connection::State::Draining ? 1
                  : c.state() == Connection::State::Writing  ? 2
                                                             : 3;
      return std::pair{order, c.accepted()};
    };
    auto oldest = connections_.end();
    for (auto it = connections_.begin(); it != connections_.end(); ++it)
      if (it->state() != Connection::State::Exchanging && (oldest == connections_.end() || rank(*it) < rank(*oldest)))
        oldest = it;
    if (oldest != connections_.end()) connections_.erase(oldest);
  }
  auto now = Clock::now();
  return connections_.emplace_back(std::move(fd), next_id_++, now, options_.request_deadline);
}

void ListenerLoop::read(Connection& c) {
  auto end = c.read_head();
  if (c.state() == Connection::State::Closed) return;
  if (!end) return c.answer(render_answer(431, CallbackAnswer::none()));
  if (*end > 0) route(c, *end);
}

// A whole head: refused by its rules, the start page, refused without the flow's cookie, or queued
// for the flow's handler.
void ListenerLoop::route(Connection& c, std::size_t head_size) {
  RequestHead head = parse_request_head(c.received().substr(0, head_size));
  if (head.status != 0) return c.answer(render_answer(head.status, CallbackAnswer::none()));
  auto target = resolve_target(head.target);
  if (!target) return c.answer(render_answer(500, CallbackAnswer::none()));
  if (target->path.starts_with(kStartPath))
    return c.answer(render_answer(500, start_page(c, head, std::string_view(target->path).substr(kStartPath.size()))));

  CallbackAnswer refused;
  {
    std::lock_guard lock(flow_->mutex);
    if (flow_->open && !flow_->start.cookie.empty() && carries_cookie(head.cookies, kFlowCookie, flow_->start.cookie)) {
      queue_.push_back({c.id(), flow_->generation, flow_->start.handler,
                        CallbackRequest{target->path, decode_query(target->query)}});
      c.queue();
      return;
    }
    if (flow_->open) refused = CallbackAnswer::refusal(403, kNotThisBrowser);
  }
  c.answer(render_answer(500, refused));
}

// The start page: once, for the user's own browser, a redirect to the authorize address with the
// flow's cookie.
CallbackAnswer ListenerLoop::start_page(const Connection& c, const RequestHead& head, std::string_view token) {
  // The kernel is asked before the flow's lock is taken.
  std::optional<std::uint32_t> owner = platform::loopback_peer_owner(c.fd());
  std::string refused_uid;
  CallbackAnswer answer;
  {
    std::lock_guard lock(flow_->mutex);
    if (!flow_->open) return CallbackAnswer::none();
    if (flow_->start.start_token.empty() || !equals_constant_time(token, flow_->start.start_token))
      return CallbackAnswer::refusal(404, kNoLongerWaiting);
    if (head.method != "GET") return CallbackAnswer::refusal(405, "");
    if (owner && !platform::is_own_or_root(*owner)) {
      // Another user read the address (a process's arguments are public to every user): its
      // request neither starts nor cancels the user's sign-in.
      if (!flow_->refusal_logged) refused_uid = std::to_string(*owner);
      flow_->refusal_logged = true;
      answer = CallbackAnswer::refusal(403, kAnotherUser);
    } else if (flow_->started) {
      // Whoever asked first has the cookie; since it cannot be told which of the two is the
      // user's browser, neither completes the sign-in.
      flow_->close("its start page was opened twice");
      flow_->wake();
      return CallbackAnswer::refusal(403, kOpenedTwice);
    } else {
      flow_->started = true;
      answer = CallbackAnswer::redirect(flow_->start.authorize_url);
      auto left = std::chrono::duration_cast<std::chrono::seconds>(flow_->deadline - Clock::now());
      answer.set_cookie = flow_cookie(flow_->start.cookie, left);
    }
  }
  if (!refused_uid.empty())
    log::info(prefix_, "Refused the sign-in's start page to a program of another user (uid {})", refused_uid);
  return answer;
}

Connection* ListenerLoop::find(std::uint64_t id) {
  for (auto& c : connections_)
    if (c.id() == id) return &c;
  return nullptr;
}

}  // namespace ombrelith::oauth
