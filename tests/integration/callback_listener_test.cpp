// The callback listener itself on 127.0.0.1:12345, through raw loopback sockets: the Host rules, the
// refused bodies and oversized heads, the frame headers on every answer, and clients that try to
// hold it (idle, trickling, flooding, body-carrying, hundreds at once) while a real callback arrives.
// RESOURCE_LOCK: port-12345
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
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

// A client socket connected to the listener (-1 when the connection failed).
int connect_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(12345);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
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

std::string exchange(std::string_view request) {
  int fd = connect_listener();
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

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

class CallbackListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = std::make_unique<test::OutputRecorder>(1); }
  void TearDown() override {
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345));
    std::cout << out_->stop();
  }

  // Serves every request with "served " and its path, and counts them.
  void serve(ListenerOptions options = {}) {
    listener = std::make_unique<CallbackListener>(options);
    ASSERT_TRUE(listener->serve(ListenerLines{"busy {}", "could not bind", "listening"}, [this](const auto& request) {
      ++served;
      if (request.path == "/unanswered") return CallbackAnswer::none();
      return CallbackAnswer::text("served " + request.path);
    }));
  }

  std::unique_ptr<CallbackListener> listener;
  std::atomic<int> served = 0;
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(CallbackListenerTest, HostFirstNoBodiesBoundedHeadsAndFrameHeadersOnEveryAnswer) {
  serve();
  const std::string host = "Host: localhost:12345\r\n";
  std::string many_lines = "GET /callback HTTP/1.1\r\n" + host;
  for (int i = 0; i < 120; ++i) many_lines += "X-Filler: " + std::to_string(i) + "\r\n";
  struct Case {
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"GET /callback?code=1 HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK", "served /callback"},
      {"GET /unanswered HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 500 Internal Server Error", ""},
      {"GET /callback HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
      {"GET /callback HTTP/1.1\r\n" + host + host + "\r\n", "HTTP/1.1 400 Bad Request", ""},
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
  long rss_before = resident_kib();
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
    send_all(fd, "GET /callback HTTP/1.1\r\nHost: localhost:12345\r\n");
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
  auto answer = client->get("http://localhost:12345/callback?code=real");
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
  long growth = resident_kib() - rss_before;
  std::cout << "resident memory growth: " << growth << " KiB\n";
  EXPECT_LT(growth, 16 * 1024) << "the listener kept what the clients sent";
  EXPECT_EQ(served, 1);

  // And it still serves.
  auto again = client->get("http://127.0.0.1:12345/again");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "served /again");
}
