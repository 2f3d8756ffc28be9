// The loopback callback listener on cpp-httplib.
#include "auth/callback_listener.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"

namespace ombrelith::auth {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return text::lossy_utf8(out);
}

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

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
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
      std::string key = form_decode(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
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
  return equal_ignoring_case(name, "localhost") || name == "127.0.0.1";
}

Result<void> start_listener_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to start the callback listener: {}", e.what()));
  }
}

void run_callback_listener(const ListenerLines& lines, const CallbackHandler& handler, const ListenerOptions& options) {
  httplib::Server server;
  // Only this listener may hold the port: no SO_REUSEPORT, which would let a second one share it.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // One worker and one request per connection: requests are served one at a time in arrival order,
  // and a browser's idle kept-alive connection cannot hold up the next one.
  server.new_task_queue = [] { return new httplib::ThreadPool(1); };
  server.set_keep_alive_max_count(1);

  std::atomic<bool> ended = false;
  auto serve = [&](const httplib::Request& req, httplib::Response& res) {
    res.status = 500;  // unanswered unless the flow answers
    if (ended) return;
    if (!is_listener_host(req.get_header_value("Host"))) {
      res.status = 421;
      return;
    }
    auto target = resolve_target(req.target);
    if (!target) return;
    CallbackAnswer answer = handler(CallbackRequest{target->path, decode_query(target->query)});
    if (answer.kind == CallbackAnswer::Kind::None) return;
    res.status = 200;
    res.set_content(answer.body, answer.kind == CallbackAnswer::Kind::Html ? "text/html" : "text/plain; charset=UTF-8");
    if (answer.end) {
      ended = true;
      // Closes the listening socket; the answer is still written, and listen returns after it.
      server.stop();
    }
  };
  // The method is not looked at.
  server.Get(".*", serve);
  server.Post(".*", serve);
  server.Put(".*", serve);
  server.Patch(".*", serve);
  server.Delete(".*", serve);
  server.Options(".*", serve);

  bool bound = false;
  for (int attempt = 1; attempt <= options.bind_attempts; ++attempt) {
    if (server.bind_to_port("127.0.0.1", options.port)) {
      bound = true;
      break;
    }
    if (!lines.busy.empty()) log::line(lines.prefix, fmt::format(fmt::runtime(lines.busy), attempt));
    std::this_thread::sleep_for(options.retry_pause);
  }
  if (!bound) {
    log::line(lines.prefix, lines.could_not_bind);
    return;
  }
  log::line(lines.prefix, lines.listening);
  server.listen_after_bind();
}

}  // namespace ombrelith::auth
