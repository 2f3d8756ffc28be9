// A loopback HTTP server for tests: canned replies per method and path, and a record of every
// request it receives (method, path, query, headers, body, arrival time).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ombrelith::test {

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::steady_clock::time_point received;

  // The first value of a header (case-insensitive name), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // A query parameter, decoded.
  std::optional<std::string> query(std::string_view name) const;
  std::map<std::string, std::string> params;
};

struct FixtureReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // Never answers: the request is held until the server stops.
  bool never_answer = false;

  static FixtureReply json(std::string body, int status = 200) {
    FixtureReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static FixtureReply text(std::string body, std::string content_type = "text/plain", int status = 200) {
    FixtureReply r = json(std::move(body), status);
    r.content_type = std::move(content_type);
    return r;
  }
  static FixtureReply status_only(int status) { return text("", "text/plain", status); }
  static FixtureReply hang() {
    FixtureReply r;
    r.never_answer = true;
    return r;
  }
};

class FixtureServer {
 public:
  using Handler = std::function<FixtureReply(const RecordedRequest&)>;

  // Listens on 127.0.0.1 at `port` (0: any free port) before returning; throws when the port
  // cannot be bound. A request without a route gets 404.
  explicit FixtureServer(int port = 0);
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;

  // Replies for METHOD PATH: given in order, the last one repeating.
  void reply(std::string method, std::string path, std::vector<FixtureReply> replies);
  void reply(std::string method, std::string path, FixtureReply reply);
  void handle(std::string method, std::string path, Handler handler);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until at least `count` requests have arrived or `limit` has passed.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  FixtureReply answer(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace ombrelith::test
