// The callback listener itself on 127.0.0.1:12345 and [::1]:12345, through raw loopback sockets: the
// start page and the cookie that bind a flow to one browser, both loopback addresses, the Host rules,
// the refused bodies and oversized heads, the frame headers on every answer, clients that try to
// hold it (idle, trickling, flooding, body-carrying, hundreds at once) while a real callback
// arrives, and handlers that run off the loop, one at a time and a few a second.
// RESOURCE_LOCK: port-12345
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/http_client.hpp"
#include "oauth/callback_listener.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"

using namespace ombrelith;
using namespace ombrelith::oauth;
using namespace std::chrono_literals;

namespace {

// A client socket connected to the listener at 127.0.0.1 or ::1 (-1 when the connection failed).
int connect_listener(int family = AF_INET) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  unsigned size = test::loopback_address(family, 12345, address);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything the listener sends until it closes the connection.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string exchange(std::string_view request, int family = AF_INET) {
  int fd = connect_listener(family);
  if (fd < 0) return "<no connection>";
  send_all(fd, request);
  std::string answer = read_all(fd);
  ::close(fd);
  return answer;
}

// Whether the listener has closed this connection (a read sees the end or a reset), without waiting.
bool closed_by_listener(int fd) {
  char byte;
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A listening socket of someone else on 127.0.0.1:12345 or [::1]:12345.
class PortHolder {
 public:
  explicit PortHolder(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (family == AF_INET6) ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    sockaddr_storage address;
    unsigned size = test::loopback_address(family, 12345, address);
    held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 && ::listen(fd_, 4) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

// Starts a new peak of resident memory from what is resident now, so the peak read later is this test's own.
// Where the kernel refuses, the peak read later is the current figure instead.
bool reset_resident_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

class CallbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = std::make_unique<test::OutputRecorder>(1); }
  void TearDown() override {
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345));
    std::cout << out_->stop();
  }

  // Serves every request with "served " and its path, and counts them; the browser opens the
  // flow's start page and has its cookie.
  void serve(ListenerOptions options = {}) {
    listener = std::make_unique<CallbackListener>(options);
    start_page = listener->serve(lines, kAuthorize, [this](const auto& request) { return handle(request); });
    ASSERT_TRUE(start_page) << start_page.error();
    ASSERT_EQ(browser.get(*start_page).status, 302);
    cookie = "Cookie: " + browser.cookie_header() + "\r\n";
  }

  CallbackAnswer handle(const CallbackRequest& request) {
    ++served;
    if (request.path == "/unanswered") return CallbackAnswer::none();
    if (request.path == "/done") return CallbackAnswer::text("done", true);
    return CallbackAnswer::text("served " + request.path);
  }

  static constexpr const char* kAuthorize = "https://auth.example/authorize?state=st&code_challenge=ch";
  const ListenerLines lines{"busy {}", "could not bind", "listening"};
  std::unique_ptr<CallbackListener> listener;
  Result<std::string> start_page = fail("not started");
  test::TestBrowser browser;
  std::string cookie;  // the browser's Cookie header line
  std::atomic<int> served = 0;
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(CallbackListenerTest, HostFirstNoBodiesBoundedHeadsAndFrameHeadersOnEveryAnswer) {
  serve();
  const std::string host = "Host: localhost:12345\r\n" + cookie;
  std::string many_lines = "GET /callback HTTP/1.1\r\n" + host;
  for (int i = 0; i < 120; ++i) many_lines += "X-Filler: " + std::to_string(i) + "\r\n";
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"GET /callback?code=1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "served /callback"},
      {"GET /unanswered HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 500 Internal Server Error", ""},
      // Without the flow's cookie nothing reaches the flow.
      {"GET /callback?code=1 HTTP/1.1\r\nHost: localhost:12345\r\n\r\n", "HTTP/1.1 403 Forbidden",
       "Error: This browser did not start the sign-in. Start it again from Ombrelith."},
      {"GET /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET /callback HTTP/1.1\r\n" + host + "Host: localhost:12345\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET /callback HTTP/1.1\r\n" + host + "Host: evil.example:12345\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET /callback HTTP/1.1\r\nHost: evil.example:12345\r\n\r\n", "HTTP/1.1 421 Misdirected Request", ""},
      // The Host is judged before the body: neither of these bodies is read.
      {"POST /callback HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 536870912\r\n\r\nabc",
       "HTTP/1.1 421 Misdirected Request", ""},
      {"POST /callback HTTP/1.1\r\n" + host + "Content-Length: 536870912\r\n\r\nabc", "HTTP/1.1 413 Payload Too Large",
       ""},
      {"POST /callback HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n",
       "HTTP/1.1 413 Payload Too Large", ""},
      {many_lines + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large", ""},
      {"GET /callback HTTP/1.1\r\n" + host + "X-Big: " + std::string(40000, 'b') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", ""},
      {"garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    std::string answer = exchange(c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line + "\r\n")) << answer;
    for (const char* header : {"\r\nX-Frame-Options: DENY\r\n",
                               "\r\nContent-Security-Policy: frame-ancestors 'none'\r\n", "\r\nConnection: close\r\n"})
      EXPECT_NE(answer.find(header), std::string::npos) << header << " missing in\n" << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << answer;
  }
  EXPECT_EQ(served, 2) << "only the two requests with one good Host and no body reached the flow";
}

TEST_F(CallbackListenerTest, HostileClientsCannotHoldTheListener) {
  serve(ListenerOptions{.request_deadline = 2s});
  bool peak_known = reset_resident_peak();
  long rss_before = status_kib("VmRSS:");
  std::size_t descriptors_before = open_descriptors();

  // Idle connections, more than the listener keeps: it closes the oldest, and holds at most 16.
  std::vector<int> idle;
  for (int i = 0; i < 300; ++i) {
    int fd = connect_listener();
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  std::size_t closed = 0;
  ASSERT_TRUE(test::eventually([&] {
    closed = 0;
    for (int fd : idle) closed += closed_by_listener(fd) ? 1 : 0;
    return closed >= idle.size() - 16;
  })) << closed;
  std::size_t held = open_descriptors() - descriptors_before - idle.size();
  std::cout << "descriptors the listener holds for " << idle.size() << " idle clients: " << held << "\n";
  EXPECT_LE(held, 16u);
  std::atomic<bool> stop = false;
  std::vector<std::thread> clients;
  std::atomic<bool> trickle_cut = false;
  // A client that sends one header line every 300 ms, for as long as it may.
  clients.emplace_back([&] {
    int fd = connect_listener();
    send_all(fd, "GET /callback HTTP/1.1\r\nHost: localhost:12345\r\n" + cookie);
    for (int i = 0; i < 100 && !stop; ++i) {
      std::this_thread::sleep_for(300ms);
      if (!send_all(fd, "X-Slow: " + std::to_string(i) + "\r\n") || closed_by_listener(fd)) {
        trickle_cut = true;
        break;
      }
    }
    ::close(fd);
  });
  // A client that sends 256 MiB of header lines as fast as it can.
  std::string flood_answer;
  clients.emplace_back([&] {
    int fd = connect_listener();
    send_all(fd, "GET /callback HTTP/1.1\r\nHost: localhost:12345\r\n");
    std::string chunk;
    while (chunk.size() < 64 * 1024) chunk += "X-Flood: " + std::string(100, 'f') + "\r\n";
    for (int i = 0; i < 4096 && !stop; ++i)
      if (!send_all(fd, chunk)) break;
    flood_answer = read_all(fd);
    ::close(fd);
  });
  // Clients that announce 512 MiB of body and send it, with a wrong Host and with the right one.
  std::string body_answers[2];
  for (int k = 0; k < 2; ++k) {
    clients.emplace_back([&, k] {
      int fd = connect_listener();
      send_all(fd, std::string("POST /callback HTTP/1.1\r\nHost: ") +
                       (k == 0 ? "evil.example:12345" : "localhost:12345") + "\r\nContent-Length: 536870912\r\n\r\n");
      std::string chunk(64 * 1024, 'b');
      for (int i = 0; i < 8192 && !stop; ++i)
        if (!send_all(fd, chunk)) break;
      body_answers[k] = read_all(fd);
      ::close(fd);
    });
  }

  // The real callback is served at once amid all of them.
  std::this_thread::sleep_for(200ms);
  auto started = std::chrono::steady_clock::now();
  auto client = http::Client::create(10s);
  auto answer = client->get("http://localhost:12345/callback?code=real", browser.cookie_headers());
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "served /callback");
  std::cout << "real callback answered in "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 1000.0 << " ms\n";

  // Every idle connection is gone after the deadline, and so is the trickling one.
  EXPECT_TRUE(test::eventually([&] {
    for (int fd : idle)
      if (!closed_by_listener(fd)) return false;
    return true;
  }));
  EXPECT_TRUE(test::eventually([&] { return trickle_cut.load(); }, 10s));
  stop = true;
  for (auto& t : clients) t.join();
  for (int fd : idle) ::close(fd);

  EXPECT_TRUE(flood_answer.starts_with("HTTP/1.1 431 ")) << flood_answer.substr(0, 100);
  EXPECT_TRUE(body_answers[0].starts_with("HTTP/1.1 421 ")) << body_answers[0].substr(0, 100);
  EXPECT_TRUE(body_answers[1].starts_with("HTTP/1.1 413 ")) << body_answers[1].substr(0, 100);
  // The clients sent 256 MiB of header lines and twice 512 MiB of body; the listener may hold 32 KiB of head for
  // each of its 16 connections. The bound leaves room for the test's own threads and buffers and for a sanitizer's
  // bookkeeping (about 16 MiB under the address sanitizer), far below what keeping the clients' bytes would take.
  long growth = status_kib(peak_known ? "VmHWM:" : "VmRSS:") - rss_before;
  std::cout << (peak_known ? "peak" : "final") << " resident memory growth: " << growth << " KiB\n";
  EXPECT_LT(growth, 64 * 1024) << "the listener kept what the clients sent";
  EXPECT_EQ(served, 1);

  // And it still serves.
  auto again = client->get("http://127.0.0.1:12345/again", browser.cookie_headers());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "served /again");
}

TEST_F(CallbackListenerTest, TheStartPageAnswersOnceAndOnlyItsCookieReachesTheFlow) {
  listener = std::make_unique<CallbackListener>();
  start_page = listener->serve(lines, kAuthorize, [this](const auto& request) { return handle(request); });
  ASSERT_TRUE(start_page) << start_page.error();
  ASSERT_TRUE(start_page->starts_with("http://localhost:12345/start/")) << *start_page;
  std::string token = start_page->substr(std::string_view("http://localhost:12345/start/").size());
  EXPECT_EQ(token.size(), 43u);
  const std::string target = "/start/" + token;

  // A wrong value or another method neither starts the flow nor cancels it.
  struct Probe {
    std::string request;
    std::string status_line;
  } probes[] = {
      {"GET /start/" + std::string(43, 'A') + " HTTP/1.1\r\nHost: localhost:12345\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"GET /start/ HTTP/1.1\r\nHost: localhost:12345\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"HEAD " + target + " HTTP/1.1\r\nHost: localhost:12345\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
      {"GET /callback?code=1 HTTP/1.1\r\nHost: localhost:12345\r\n\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& p : probes) {
    std::string answer = exchange(p.request);
    EXPECT_TRUE(answer.starts_with(p.status_line + "\r\n")) << p.request << "\n" << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
  }

  // The browser: sent on to the authorize address with a cookie of its own.
  auto start = browser.get(*start_page);
  EXPECT_EQ(start.status, 302);
  EXPECT_EQ(start.location, kAuthorize);
  std::string value = browser.cookie_header().substr(std::string_view("ombrelith_sign_in=").size());
  EXPECT_EQ(value.size(), 43u);
  EXPECT_NE(value, token);
  EXPECT_TRUE(start.set_cookie.starts_with("ombrelith_sign_in=" + value + "; Path=/; Max-Age=")) << start.set_cookie;
  EXPECT_TRUE(start.set_cookie.ends_with("; HttpOnly; SameSite=Lax")) << start.set_cookie;
  int max_age = std::stoi(start.set_cookie.substr(start.set_cookie.find("Max-Age=") + 8));
  EXPECT_GT(max_age, 500);
  EXPECT_LE(max_age, 600);

  // Only that cookie reaches the flow, on either loopback address.
  std::string forged = "ombrelith_sign_in=" + std::string(value.rbegin(), value.rend());
  for (const std::string& cookies : {forged, "other=" + value, "ombrelith_sign_in=" + value + "x"}) {
    std::string answer =
        exchange("GET /callback?code=1 HTTP/1.1\r\nHost: localhost:12345\r\nCookie: " + cookies + "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 Forbidden\r\n")) << cookies << "\n" << answer;
  }
  EXPECT_EQ(served, 0);
  std::string served_v4 =
      exchange("GET /v4 HTTP/1.1\r\nHost: 127.0.0.1:12345\r\nCookie: a=b; " + browser.cookie_header() + "\r\n\r\n");
  EXPECT_TRUE(served_v4.ends_with("\r\n\r\nserved /v4")) << served_v4;
  if (test::has_ipv6_loopback()) {
    std::string served_v6 =
        exchange("GET /v6 HTTP/1.1\r\nHost: [::1]:12345\r\nCookie: " + browser.cookie_header() + "\r\n\r\n", AF_INET6);
    EXPECT_TRUE(served_v6.ends_with("\r\n\r\nserved /v6")) << served_v6;
  }

  // The final answer takes the cookie back.
  auto done = browser.get("http://localhost:12345/done");
  EXPECT_EQ(done.body, "done");
  EXPECT_TRUE(done.set_cookie.starts_with("ombrelith_sign_in=; Path=/; Max-Age=0")) << done.set_cookie;
  EXPECT_EQ(browser.cookie_header(), "");
  EXPECT_TRUE(test::wait_port_free(12345));
}

TEST_F(CallbackListenerTest, ASecondVisitOfTheStartPageCancelsTheFlowAndANewStartReplacesIt) {
  serve();
  std::string first_cookie = browser.cookie_header();
  std::string first_start = *start_page;

  // A newer start: the older start page and cookie are no longer good, the newer ones are.
  auto second = listener->serve(lines, "https://auth.example/second", [this](const auto& r) { return handle(r); });
  ASSERT_TRUE(second);
  EXPECT_NE(*second, first_start);
  test::TestBrowser other;
  EXPECT_EQ(other.get(first_start).status, 404);
  auto stale = http::Client::create(10s)->get("http://localhost:12345/x", browser.cookie_headers());
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 403);
  auto start = other.get(*second);
  EXPECT_EQ(start.status, 302);
  EXPECT_EQ(start.location, "https://auth.example/second");
  EXPECT_NE(other.cookie_header(), first_cookie);
  EXPECT_EQ(served, 0);

  // Whoever opens the start page a second time cancels the flow: the first one's cookie is no
  // good either, since it cannot be told which of the two was the user's browser.
  auto again = browser.get(*second);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body,
            "Error: The sign-in's start page was opened twice, so the sign-in was cancelled. Start it again from "
            "Ombrelith.");
  EXPECT_EQ(again.set_cookie, "");
  EXPECT_TRUE(test::wait_port_free(12345));
  EXPECT_FALSE(listener->is_open());
  EXPECT_EQ(other.get("http://localhost:12345/late").status, 0);
  EXPECT_EQ(served, 0);
  EXPECT_TRUE(test::eventually([&] {
    return out_->text().find("[Auth] Callback listener closed: its start page was opened twice\n") != std::string::npos;
  }));
}

TEST_F(CallbackListenerTest, BothLoopbackAddressesOrNoStart) {
  // Someone else on either address fails the start, and the other address is let go again.
  for (int family : {AF_INET, AF_INET6}) {
    if (family == AF_INET6 && !test::has_ipv6_loopback()) {
      std::cout << "no IPv6 loopback address here: only 127.0.0.1 is checked\n";
      continue;
    }
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
    PortHolder holder(family);
    ASSERT_TRUE(holder.held());
    listener = std::make_unique<CallbackListener>(ListenerOptions{.retry_pause = 10ms});
    auto started = listener->serve(
        lines, kAuthorize, [this](const auto& r) { return handle(r); }, 2);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "could not bind");
    EXPECT_FALSE(listener->is_open());
    EXPECT_EQ(connect_listener(family == AF_INET ? AF_INET6 : AF_INET), -1) << "the other address stayed bound";
  }
}

TEST_F(CallbackListenerTest, HandlersRunOffTheLoopOneAtATimeAndAFewASecond) {
  // A handler that hangs until it is let go, as an exchange with an outside host that does not answer.
  std::mutex mutex;
  std::condition_variable changed;
  bool let_go = false;
  int running = 0;
  int most_at_once = 0;
  std::vector<std::chrono::steady_clock::time_point> calls;
  auto counting = [&](const CallbackRequest& request) {
    std::unique_lock lock(mutex);
    calls.push_back(std::chrono::steady_clock::now());
    most_at_once = std::max(most_at_once, ++running);
    if (request.path == "/hang") changed.wait(lock, [&] { return let_go; });
    --running;
    return CallbackAnswer::text("answered " + request.path);
  };
  listener = std::make_unique<CallbackListener>();
  start_page = listener->serve(lines, kAuthorize, counting);
  ASSERT_TRUE(start_page);
  ASSERT_EQ(browser.get(*start_page).status, 302);
  std::string with_cookie = "Host: localhost:12345\r\nCookie: " + browser.cookie_header() + "\r\n\r\n";

  std::string hung;
  std::thread hanging([&] { hung = exchange("GET /hang?code=junk HTTP/1.1\r\n" + with_cookie); });
  ASSERT_TRUE(test::eventually([&] {
    std::lock_guard lock(mutex);
    return running == 1;
  }));
  // While it hangs, every other connection is served within its own deadline (these would wait
  // for the handler if it ran on the loop's thread); a callback of the flow waits for the handler
  // to be free, and is answered then.
  std::string queued;
  std::thread waiting([&] { queued = exchange("GET /queued?code=2 HTTP/1.1\r\n" + with_cookie); });
  EXPECT_TRUE(exchange("GET /callback?code=x HTTP/1.1\r\nHost: localhost:12345\r\n\r\n").starts_with("HTTP/1.1 403 "));
  EXPECT_TRUE(exchange("GET /x HTTP/1.1\r\nHost: evil.example:12345\r\n\r\n").starts_with("HTTP/1.1 421 "));
  EXPECT_TRUE(exchange("GET /start/x HTTP/1.1\r\nHost: localhost:12345\r\n\r\n").starts_with("HTTP/1.1 404 "));
  {
    std::lock_guard lock(mutex);
    let_go = true;
  }
  changed.notify_all();
  hanging.join();
  waiting.join();
  EXPECT_TRUE(hung.ends_with("\r\n\r\nanswered /hang")) << hung;
  EXPECT_TRUE(queued.ends_with("\r\n\r\nanswered /queued")) << queued;
  listener.reset();

  // A flood of callbacks that carry the cookie: eight clients for about a second.
  listener = std::make_unique<CallbackListener>();
  start_page = listener->serve(lines, kAuthorize, counting);
  ASSERT_TRUE(start_page);
  test::TestBrowser flooder;
  ASSERT_EQ(flooder.get(*start_page).status, 302);
  const std::string flood_cookie = "Cookie: " + flooder.cookie_header() + "\r\n";
  {
    std::lock_guard lock(mutex);
    calls.clear();
    most_at_once = 0;
  }
  std::atomic<bool> stop = false;
  std::atomic<int> sent = 0;
  std::vector<std::thread> flood;
  flood.reserve(8);
  auto flood_started = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i)
    flood.emplace_back([&] {
      while (!stop) {
        exchange("GET /callback?code=junk HTTP/1.1\r\nHost: localhost:12345\r\n" + flood_cookie + "\r\n");
        ++sent;
      }
    });
  std::this_thread::sleep_for(1s);
  stop = true;
  for (auto& t : flood) t.join();
  auto flood_took = std::chrono::steady_clock::now() - flood_started;
  std::lock_guard lock(mutex);
  auto bound = flood_took / 250ms + 2;
  std::cout << sent << " junk callbacks in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(flood_took).count() << " ms reached the handler "
            << calls.size() << " times\n";
  EXPECT_LE(static_cast<long>(calls.size()), static_cast<long>(bound));
  EXPECT_EQ(most_at_once, 1);
}
