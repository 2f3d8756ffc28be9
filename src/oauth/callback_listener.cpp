// The loopback callback listener: one poll loop over the listening socket and the connections
// waiting, on a thread of its own.
#include "oauth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/http_status.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/url_encoding.hpp"

namespace ombrelith::oauth {
namespace {

// A query part as text: invalid UTF-8 becomes U+FFFD.
std::string query_text(std::string_view part) { return text::lossy_utf8(http::form_decode(part)); }

// RFC 3986, section 5.2.4, on a path that starts with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool last = end == std::string_view::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (auto s : segments) out.append("/").append(s);
  return out.empty() ? "/" : out;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Visible ASCII only: no blank, no control character, nothing above 0x7E.
bool is_visible(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A field value may hold tabs and blanks, but no other control character.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lines of a head, each without its line end; the closing empty line is not among them.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::optional<ResolvedTarget> resolve_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find('#'));
  std::size_t mark = target.find('?');
  ResolvedTarget out;
  out.path = remove_dot_segments(target.substr(0, mark));
  if (mark != std::string_view::npos) out.query = std::string(target.substr(mark + 1));
  return out;
}

QueryMap decode_query(std::string_view query) {
  QueryMap map;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string key = query_text(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : query_text(piece.substr(eq + 1));
      map.insert_or_assign(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return map;
}

bool is_listener_host(std::string_view host) {
  std::string port = ":" + std::to_string(kCallbackPort);
  if (host.size() <= port.size() || host.substr(host.size() - port.size()) != port) return false;
  std::string_view name = host.substr(0, host.size() - port.size());
  return text::equals_ignoring_ascii_case(name, "localhost") || name == "127.0.0.1";
}

std::optional<std::size_t> find_head_end(std::string_view received) {
  std::size_t pos = 0;
  std::size_t lines = 0;
  while (true) {
    std::size_t nl = received.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (received.size() > kMaxHeadBytes) return std::nullopt;
      return 0;
    }
    if (nl + 1 > kMaxHeadBytes) return std::nullopt;
    std::string_view line = received.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return nl + 1;
    if (++lines > kMaxHeadLines) return std::nullopt;
    pos = nl + 1;
  }
}

RequestHead parse_request_head(std::string_view head) {
  auto refused = [](int status) {
    RequestHead out;
    out.status = status;
    return out;
  };
  RequestHead out;
  auto lines = head_lines(head);
  if (lines.empty()) return refused(400);
  // The request line: method, target and version, each separated by one blank.
  std::string_view request_line = lines.front();
  std::size_t first = request_line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos) return refused(400);
  std::string_view method = request_line.substr(0, first);
  std::string_view target = request_line.substr(first + 1, second - first - 1);
  std::string_view version = request_line.substr(second + 1);
  if (!is_token(method) || !is_visible(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return refused(400);

  std::size_t hosts = 0;
  std::string_view host;
  bool body = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A folded line (one that starts with a blank) is refused, as is a name with blanks before the colon.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return refused(400);
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!is_field_value(value)) return refused(400);
    if (text::equals_ignoring_ascii_case(name, "Host")) {
      ++hosts;
      host = value;
    } else if (text::equals_ignoring_ascii_case(name, "Transfer-Encoding") ||
               (text::equals_ignoring_ascii_case(name, "Content-Length") && value != "0")) {
      body = true;
    }
  }
  if (hosts != 1) return refused(400);
  if (!is_listener_host(host)) return refused(421);
  if (body) return refused(413);
  out.method = std::string(method);
  out.target = std::string(target);
  return out;
}

std::string render_answer(int status, const CallbackAnswer& answer) {
  if (answer.kind != CallbackAnswer::Kind::Unanswered) status = 200;
  std::string reason(http::reason_phrase(status));
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason);
  if (answer.kind == CallbackAnswer::Kind::Html) out += "Content-Type: text/html\r\n";
  if (answer.kind == CallbackAnswer::Kind::Text) out += "Content-Type: text/plain; charset=UTF-8\r\n";
  out += fmt::format("Content-Length: {}\r\n", answer.body.size());
  // No other site may frame these pages, keep them, or learn where they came from.
  out +=
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n\r\n";
  out += answer.body;
  return out;
}

// What the listener thread and the starts share, under `mutex`.
struct CallbackListener::Shared {
  std::mutex mutex;
  bool open = false;  // serving; false once closed or asked to close
  bool stop = false;  // the owner is going away
  std::string close_reason;
  std::string prefix;  // the log prefix of the flow served
  std::shared_ptr<const CallbackHandler> handler;
  std::uint64_t generation = 0;  // counts the starts, so that a flow replaced meanwhile is not closed
  std::chrono::steady_clock::time_point deadline;
  int wake[2] = {-1, -1};  // a pipe that wakes the loop

  ~Shared() {
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
  void wake_loop() const {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

std::string minutes_text(std::chrono::milliseconds limit) {
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
  if (minutes * 60000 == limit.count()) return fmt::format("{} minute{}", minutes, minutes == 1 ? "" : "s");
  return fmt::format("{} ms", limit.count());
}

struct Connection {
  enum class State { Reading, Writing, Draining, Closed };
  int fd = -1;
  State state = State::Reading;
  Clock::time_point accepted;
  Clock::time_point deadline;
  std::string received;
  std::string out;
  std::size_t written = 0;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    state = State::Closed;
  }
};

// What an answered connection still sends (a body we refused, the rest of a long head) is read and
// dropped until the client closes or the deadline passes, so that closing it does not reset the
// connection before the client has read the answer; at most this much per turn of the loop.
constexpr std::size_t kDrainPerTurn = std::size_t{64} * 1024;

void try_write(Connection& c) {
  while (c.written < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the browser went away: nothing to do about it
      c.close();
      return;
    }
    c.written += static_cast<std::size_t>(n);
  }
  ::shutdown(c.fd, SHUT_WR);
  c.out.clear();
  c.out.shrink_to_fit();
  c.state = Connection::State::Draining;
}

void drain(Connection& c) {
  char scratch[4096];
  for (std::size_t turn = 0; turn < kDrainPerTurn; turn += sizeof scratch) {
    ssize_t n = ::recv(c.fd, scratch, sizeof scratch, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      c.close();
      return;
    }
  }
}

void answer(Connection& c, std::string text) {
  c.received.clear();
  c.received.shrink_to_fit();
  c.out = std::move(text);
  c.state = Connection::State::Writing;
  try_write(c);
}

// Reads what has arrived, up to the head limit; then where the head ends, as find_head_end says
// (0 also when the client closed the connection).
std::optional<std::size_t> read_head(Connection& c) {
  char chunk[4096];
  while (c.received.size() <= kMaxHeadBytes) {
    std::size_t room = std::min(sizeof chunk, kMaxHeadBytes + 1 - c.received.size());
    ssize_t n = ::recv(c.fd, chunk, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      c.close();
      return 0;
    }
    c.received.append(chunk, static_cast<std::size_t>(n));
  }
  return find_head_end(c.received);
}

int bind_listener(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Only this listener may hold the port: SO_REUSEADDR for a quick rebind, never SO_REUSEPORT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

CallbackListener::CallbackListener(ListenerOptions options) : options_(options) {}

CallbackListener::~CallbackListener() {
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    shared_->stop = true;
    shared_->wake_loop();
  }
  if (thread_.joinable()) thread_.join();
}

bool CallbackListener::is_open() {
  std::lock_guard serve(serve_mutex_);
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

void CallbackListener::close(std::string_view reason) {
  std::lock_guard serve(serve_mutex_);
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->open) return;
  shared_->open = false;
  shared_->close_reason = std::string(reason);
  shared_->wake_loop();
}

Result<void> CallbackListener::serve(const ListenerLines& lines, CallbackHandler handler, int bind_attempts) {
  std::lock_guard serve(serve_mutex_);
  auto flow = std::make_shared<const CallbackHandler>(std::move(handler));
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->open) {
      // The listener that is open serves the newest flow from now on.
      shared_->handler = std::move(flow);
      shared_->prefix = lines.prefix;
      ++shared_->generation;
      shared_->deadline = Clock::now() + options_.lifetime;
      log::line(lines.prefix, lines.listening);
      return {};
    }
  }
  // A listener that closed may still be finishing its last answer.
  if (thread_.joinable()) thread_.join();

  int fd = -1;
  for (int attempt = 1; attempt <= bind_attempts; ++attempt) {
    fd = bind_listener(options_.port);
    if (fd >= 0) break;
    if (!lines.busy.empty()) log::line(lines.prefix, fmt::format(fmt::runtime(lines.busy), attempt));
    if (attempt < bind_attempts || !lines.busy.empty()) std::this_thread::sleep_for(options_.retry_pause);
  }
  if (fd < 0) {
    log::line(lines.prefix, lines.could_not_bind);
    return fail(lines.could_not_bind);
  }

  auto shared = std::make_shared<Shared>();
  if (::pipe2(shared->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::close(fd);
    return fail(fmt::format("Failed to start the callback listener: {}", std::system_category().message(errno)));
  }
  shared->open = true;
  shared->handler = std::move(flow);
  shared->prefix = lines.prefix;
  shared->deadline = Clock::now() + options_.lifetime;
  shared_ = shared;
  log::line(lines.prefix, lines.listening);
  try {
    thread_ = std::thread([this, fd, shared] { run(fd, shared); });
  } catch (const std::exception& e) {
    ::close(fd);
    shared->open = false;
    return fail(fmt::format("Failed to start the callback listener: {}", e.what()));
  }
  return {};
}

void CallbackListener::run(int listen_fd, std::shared_ptr<Shared> shared) {
  std::vector<Connection> connections;
  const auto& o = options_;

  auto handle = [&](Connection& c, std::size_t head_size) {
    RequestHead head = parse_request_head(std::string_view(c.received).substr(0, head_size));
    if (head.status != 0) return answer(c, render_answer(head.status, CallbackAnswer::none()));
    auto target = resolve_target(head.target);
    if (!target) return answer(c, render_answer(500, CallbackAnswer::none()));
    std::shared_ptr<const CallbackHandler> handler;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->open) return answer(c, render_answer(500, CallbackAnswer::none()));
      handler = shared->handler;
      generation = shared->generation;
    }
    CallbackAnswer reply = (*handler)(CallbackRequest{target->path, decode_query(target->query)});
    if (reply.end) {
      std::lock_guard lock(shared->mutex);
      if (shared->open && shared->generation == generation) {
        shared->open = false;
        shared->close_reason = "the sign-in is complete";
      }
    }
    answer(c, render_answer(500, reply));
  };

  auto read = [&](Connection& c) {
    auto end = read_head(c);
    if (c.state == Connection::State::Closed) return;
    if (!end) return answer(c, render_answer(431, CallbackAnswer::none()));
    if (*end > 0) handle(c, *end);
  };

  while (true) {
    auto now = Clock::now();
    bool listening = listen_fd >= 0;
    Clock::time_point flow_deadline;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->stop) break;
      if (shared->open && now >= shared->deadline) {
        shared->open = false;
        shared->close_reason = fmt::format("no sign-in callback came within {}", minutes_text(o.lifetime));
      }
      if (!shared->open && listening) {
        ::close(listen_fd);
        listen_fd = -1;
        listening = false;
        log::info(shared->prefix, "Callback listener closed: {}", shared->close_reason);
      }
      flow_deadline = shared->deadline;
    }

    // Connections past their deadline are closed; once the listener is closed only answers that are
    // still being written are finished.
    for (auto& c : connections) {
      if (c.state == Connection::State::Closed) continue;
      if (now >= c.deadline || (!listening && c.state != Connection::State::Writing)) c.close();
    }
    std::erase_if(connections, [](const Connection& c) { return c.state == Connection::State::Closed; });
    if (!listening && connections.empty()) break;

    std::vector<pollfd> fds;
    fds.push_back({shared->wake[0], POLLIN, 0});
    if (listening) fds.push_back({listen_fd, POLLIN, 0});
    auto next = listening ? flow_deadline : now + std::chrono::seconds(1);
    for (auto& c : connections) {
      fds.push_back({c.fd, static_cast<short>(c.state == Connection::State::Writing ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
    int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait, 0, 1000)));
    if (ready < 0 && errno != EINTR) {
      // Waiting failed: close the listener without a message.
      std::lock_guard lock(shared->mutex);
      shared->open = false;
      if (listen_fd >= 0) ::close(listen_fd);
      listen_fd = -1;
      break;
    }
    if (ready <= 0) continue;

    char drop[64];
    while (::read(shared->wake[0], drop, sizeof drop) > 0) {
    }

    // Existing connections first, in accept order, then the new ones.
    std::size_t index = listening ? 2 : 1;
    for (std::size_t i = 0; i < connections.size(); ++i, ++index) {
      auto& c = connections[i];
      if (fds[index].revents == 0 || c.state == Connection::State::Closed) continue;
      switch (c.state) {
        case Connection::State::Reading:
          read(c);
          break;
        case Connection::State::Writing:
          try_write(c);
          break;
        case Connection::State::Draining:
          drain(c);
          break;
        case Connection::State::Closed:
          break;
      }
    }
    if (listening && (fds[1].revents & POLLIN)) {
      for (std::size_t n = 0; n < o.max_connections; ++n) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        std::erase_if(connections, [](const Connection& c) { return c.state == Connection::State::Closed; });
        if (connections.size() >= o.max_connections) {
          // Full: the connection that has waited longest makes room.
          auto oldest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
            bool a_reading = a.state == Connection::State::Reading;
            bool b_reading = b.state == Connection::State::Reading;
            if (a_reading != b_reading) return a_reading;
            return a.accepted < b.accepted;
          });
          oldest->close();
          connections.erase(oldest);
        }
        Connection& c = connections.emplace_back();
        c.fd = fd;
        c.accepted = Clock::now();
        c.deadline = c.accepted + o.request_deadline;
        // A browser sends its request at once: serve it before more connections arrive.
        read(c);
      }
    }
    std::erase_if(connections, [](const Connection& c) { return c.state == Connection::State::Closed; });
  }
  for (auto& c : connections) c.close();
  if (listen_fd >= 0) ::close(listen_fd);
}

}  // namespace ombrelith::oauth
