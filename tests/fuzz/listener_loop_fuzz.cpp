// The callback listener's poll loop over whole connections: up to eight clients (socket pairs the
// loop adopts as it would accepted connections) send requests in pieces, half-close or close, while
// the loop turns. The input is a script of steps, each one byte `op` (then its data):
//   op & 3 == 0: client (op >> 2) & 7 sends the next byte's count of bytes (its first send connects it);
//   op & 3 == 1: that client shuts its sending side;  op & 3 == 2: that client closes;
//   op & 3 == 3: the loop turns 1 + (op >> 2) times.
// The flow's start page is /start/fuzz-token and its cookie ombrelith_sign_in=fuzz-cookie.
// Checked: every client that got anything got one whole answer (status line, the frame and connection
// headers, a body of its Content-Length); the start page answers at most once; the handler runs only
// for clients that sent the cookie; the loop lets every connection go once the clients are gone.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fuzz_check.hpp"
#include "oauth/listener_loop.hpp"

using namespace ombrelith;
using fuzz::check;

namespace {

constexpr std::size_t kClients = 8;
constexpr std::string_view kCookie = "ombrelith_sign_in=fuzz-cookie";

struct Client {
  int fd = -1;  // the client's end; -1 before it connects and after it closes
  bool used = false;
  std::string sent;
  std::string received;
};

// Whatever the loop has written to the client so far.
void collect(Client& c) {
  char buffer[4096];
  while (c.fd >= 0) {
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return;
    c.received.append(buffer, static_cast<std::size_t>(n));
  }
}

void check_answer(const std::string& received) {
  if (received.empty()) return;
  check(received.starts_with("HTTP/1.1 "), "an answer starts with a status line");
  std::size_t head_end = received.find("\r\n\r\n");
  check(head_end != std::string::npos, "an answer has a whole head");
  std::string head = received.substr(0, head_end + 2);
  check(head.find("\r\nX-Frame-Options: DENY\r\n") != std::string::npos, "every answer forbids framing");
  check(head.find("\r\nConnection: close\r\n") != std::string::npos, "every answer closes the connection");
  std::size_t length_at = head.find("\r\nContent-Length: ");
  check(length_at != std::string::npos, "every answer has a length");
  std::size_t length = std::stoul(head.substr(length_at + 18));
  check(received.size() - head_end - 4 == length, "one answer, of its length, and nothing after it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static oauth::ExchangeWorker worker(std::chrono::milliseconds(0));
  std::atomic<int> handled = 0;
  auto handler = std::make_shared<const oauth::CallbackHandler>([&handled](const oauth::CallbackRequest& request) {
    ++handled;
    if (request.query.contains("end")) return oauth::CallbackAnswer::text("done", true);
    return oauth::CallbackAnswer::text("served " + request.path);
  });
  auto flow = oauth::ServedFlow::create(
      oauth::FlowStart{"", handler, "https://auth.example/authorize?state=s", "fuzz-token", "fuzz-cookie"},
      std::chrono::steady_clock::now() + std::chrono::hours(1));
  check(flow.has_value(), "a flow can be made");
  oauth::ListenerOptions options;
  options.max_connections = 6;  // fewer than the clients, so that some make room
  options.exchange_spacing = std::chrono::milliseconds(0);
  oauth::ListenerLoop loop(*flow, worker, options, {});
  auto turn = [&] {
    (*flow)->wake();  // each turn looks at what is ready now, without waiting
    return loop.turn();
  };

  std::array<Client, kClients> clients;
  std::size_t at = 0;
  while (at < size) {
    std::uint8_t op = data[at++];
    Client& c = clients[(op >> 2) & 7];
    switch (op & 3) {
      case 0: {
        std::size_t count = at < size ? data[at++] : 0;
        count = std::min(count, size - at);
        if (!c.used) {
          int pair[2];
          check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "a socket pair");
          check(::fcntl(pair[1], F_SETFL, O_NONBLOCK) == 0, "a non-blocking end");
          c.fd = pair[0];
          c.used = true;
          loop.adopt(platform::UniqueFd(pair[1]));
        }
        if (c.fd >= 0) {
          ssize_t n = ::send(c.fd, data + at, count, MSG_DONTWAIT | MSG_NOSIGNAL);
          if (n > 0) c.sent.append(reinterpret_cast<const char*>(data + at), static_cast<std::size_t>(n));
        }
        at += count;
        break;
      }
      case 1:
        if (c.fd >= 0) ::shutdown(c.fd, SHUT_WR);
        break;
      case 2:
        if (c.fd >= 0) {
          collect(c);
          ::close(c.fd);
          c.fd = -1;
        }
        break;
      default:
        for (int n = 0; n <= (op >> 2); ++n) turn();
        break;
    }
  }

  // The clients read what came and go; the loop lets every connection go.
  for (int n = 0; n < 100000 && loop.connections() > 0; ++n) {
    for (auto& c : clients) {
      collect(c);
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_WR);
    }
    if (!turn()) break;
    if (n > 1000) std::this_thread::yield();  // a handler call still running
  }
  for (auto& c : clients) {
    collect(c);
    if (c.fd >= 0) ::close(c.fd);
  }
  check(loop.connections() == 0, "every connection is let go once its client has gone");
  while (!worker.ready_at()) std::this_thread::yield();  // the next input starts with a free worker

  std::size_t redirects = 0;
  std::size_t with_cookie = 0;
  for (const auto& c : clients) {
    check_answer(c.received);
    if (c.received.starts_with("HTTP/1.1 302 ")) {
      ++redirects;
      check(c.sent.find("/start/fuzz-token") != std::string::npos, "only the start page redirects");
      check(c.received.find("\r\nSet-Cookie: ombrelith_sign_in=fuzz-cookie; ") != std::string::npos,
            "the start page gives the flow's cookie");
    }
    if (c.sent.find(kCookie) != std::string::npos) ++with_cookie;
  }
  check(redirects <= 1, "the start page answers once");
  check(static_cast<std::size_t>(handled.load()) <= with_cookie, "only requests with the cookie reach the handler");
  return 0;
}
