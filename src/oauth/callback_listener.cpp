// The callback listener's binding of both loopback addresses, its starts, and its thread.
#include "oauth/callback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

#include "core/http_client.hpp"
#include "core/log.hpp"
#include "oauth/pkce.hpp"

namespace ombrelith::oauth {
namespace {

// One listening socket on the loopback address of `family` (the IPv6 one takes IPv6 only), or the
// bind's error number.
std::pair<platform::UniqueFd, int> bind_loopback(int family, int port) {
  platform::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {platform::UniqueFd(), errno};
  // Only this listener may hold the port: SO_REUSEADDR for a quick rebind, never SO_REUSEPORT.
  int yes = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  int bound = -1;
  if (family == AF_INET) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), 64) != 0) return {platform::UniqueFd(), errno};
  return {std::move(fd), 0};
}

// Both loopback addresses, as a browser may reach "localhost" at either: 127.0.0.1, and ::1 where
// the machine has it. Nothing when either is held by someone else (or cannot be bound otherwise).
std::vector<platform::UniqueFd> bind_listeners(int port) {
  std::vector<platform::UniqueFd> listening;
  auto [v4, v4_error] = bind_loopback(AF_INET, port);
  if (!v4.valid()) return {};
  listening.push_back(std::move(v4));
  auto [v6, v6_error] = bind_loopback(AF_INET6, port);
  if (v6.valid()) {
    listening.push_back(std::move(v6));
  } else if (v6_error != EAFNOSUPPORT && v6_error != EADDRNOTAVAIL) {
    return {};  // ::1 exists and someone else holds its port (or it cannot be had)
  }
  return listening;
}

// The flow's one-time start page value and its cookie, each 32 random bytes.
Result<FlowStart> make_flow_start(const ListenerLines& lines, std::string authorize_url, CallbackHandler handler) {
  // The start page's redirect carries the address in a header.
  if (!http::is_header_safe(authorize_url)) return fail("the authorize address holds a line break or NUL character");
  auto token = random_token(32);
  if (!token) return fail(std::move(token.error()));
  auto cookie = random_token(32);
  if (!cookie) return fail(std::move(cookie.error()));
  return FlowStart{lines.prefix, std::make_shared<const CallbackHandler>(std::move(handler)), std::move(authorize_url),
                   std::move(*token), std::move(*cookie)};
}

}  // namespace

CallbackListener::CallbackListener(ListenerOptions options) : options_(options), worker_(options.exchange_spacing) {}

CallbackListener::~CallbackListener() {
  if (flow_) {
    std::lock_guard lock(flow_->mutex);
    flow_->stop = true;
    flow_->wake();
  }
  if (thread_.joinable()) thread_.join();
}

bool CallbackListener::is_open() {
  std::lock_guard serve(serve_mutex_);
  if (!flow_) return false;
  std::lock_guard lock(flow_->mutex);
  return flow_->open;
}

void CallbackListener::close(std::string_view reason) {
  std::lock_guard serve(serve_mutex_);
  if (!flow_) return;
  std::lock_guard lock(flow_->mutex);
  if (!flow_->open) return;
  flow_->close(std::string(reason));
  flow_->wake();
}

Result<std::string> CallbackListener::serve(const ListenerLines& lines, std::string authorize_url,
                                            CallbackHandler handler, int bind_attempts) {
  std::lock_guard serve(serve_mutex_);
  auto start = make_flow_start(lines, std::move(authorize_url), std::move(handler));
  if (!start) return fail(std::move(start.error()));
  std::string start_page = fmt::format("http://localhost:{}{}{}", options_.port, kStartPath, start->start_token);
  if (flow_) {
    std::lock_guard lock(flow_->mutex);
    if (flow_->open) {
      // The listener that is open serves the newest flow from now on.
      flow_->replace(std::move(*start), Clock::now() + options_.lifetime);
      log::line(lines.prefix, lines.listening);
      return start_page;
    }
  }
  // A listener that closed may still be finishing its last answer.
  if (thread_.joinable()) thread_.join();

  std::vector<platform::UniqueFd> listening;
  for (int attempt = 1; attempt <= bind_attempts; ++attempt) {
    listening = bind_listeners(options_.port);
    if (!listening.empty()) break;
    if (!lines.busy.empty()) log::line(lines.prefix, fmt::format(fmt::runtime(lines.busy), attempt));
    if (attempt < bind_attempts || !lines.busy.empty()) std::this_thread::sleep_for(options_.retry_pause);
  }
  if (listening.empty()) {
    log::line(lines.prefix, lines.could_not_bind);
    return fail(lines.could_not_bind);
  }

  auto flow = ServedFlow::create(std::move(*start), Clock::now() + options_.lifetime);
  if (!flow) return fail(std::move(flow.error()));
  flow_ = *flow;
  log::line(lines.prefix, lines.listening);
  try {
    auto loop = std::make_unique<ListenerLoop>(flow_, worker_, options_, std::move(listening));
    thread_ = std::thread([loop = std::move(loop)] {
      while (loop->turn()) {
      }
    });
  } catch (const std::exception& e) {
    flow_->open = false;
    return fail(fmt::format("Failed to start the callback listener: {}", e.what()));
  }
  return start_page;
}

}  // namespace ombrelith::oauth
