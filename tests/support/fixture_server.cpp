#include "support/fixture_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "core/text.hpp"

namespace ombrelith::test {
namespace {

bool same_name(std::string_view a, std::string_view b) { return text::equals_ignoring_ascii_case(a, b); }

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query(std::string_view name) const {
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

FixtureServer::FixtureServer(int port) : server_(std::make_unique<httplib::Server>()) {
  // SO_REUSEADDR only: a port another server still holds must fail here, not share the traffic.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // One request per connection: an idle kept-alive connection would hold the server's shutdown.
  server_->set_keep_alive_max_count(1);
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    r.target = req.target;
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    for (const auto& [k, v] : req.params) r.params.emplace(k, v);
    r.body = req.body;
    r.received = std::chrono::steady_clock::now();
    FixtureReply reply = answer(r);
    if (reply.never_answer) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_; });
      res.status = 503;
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    res.set_content(reply.body, reply.content_type);
  };
  server_->Get(".*", route);
  server_->Post(".*", route);
  server_->Put(".*", route);
  server_->Patch(".*", route);
  server_->Delete(".*", route);
  server_->Options(".*", route);

  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fixture server: no free port on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("fixture server: cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  // The socket already listens; connections queue until the loop accepts them.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only ends a loop that has begun; wait for it so that destruction never misses it.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FixtureServer::~FixtureServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FixtureServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FixtureServer::reply(std::string method, std::string path, std::vector<FixtureReply> replies) {
  if (replies.empty()) throw std::invalid_argument("fixture server: no replies");
  auto queue = std::make_shared<std::vector<FixtureReply>>(std::move(replies));
  struct Counter {
    std::mutex mutex;
    std::size_t next = 0;
  };
  auto counter = std::make_shared<Counter>();
  handle(std::move(method), std::move(path), [queue, counter](const RecordedRequest&) {
    std::lock_guard lock(counter->mutex);
    return (*queue)[std::min(counter->next++, queue->size() - 1)];
  });
}

void FixtureServer::reply(std::string method, std::string path, FixtureReply reply) {
  this->reply(std::move(method), std::move(path), std::vector<FixtureReply>{std::move(reply)});
}

void FixtureServer::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

FixtureReply FixtureServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    changed_.notify_all();
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) return FixtureReply::text("no fixture route", "text/plain", 404);
  return handler(request);
}

std::vector<RecordedRequest> FixtureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t FixtureServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

bool FixtureServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

}  // namespace ombrelith::test
