// The blocking HTTP client against a recording loopback server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/url_encoding.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FixtureReply;
using test::FixtureServer;

TEST(HttpClient, SendsMethodsHeadersAndBodies) {
  FixtureServer server;
  server.reply("GET", "/items", FixtureReply::json(R"({"n":1})"));
  server.reply("POST", "/items", FixtureReply::json("", 201));
  server.reply("PATCH", "/items", FixtureReply::status_only(204));
  server.reply("POST", "/token", FixtureReply::json(R"({"ok":true})", 401));
  auto client = http::Client::create(5s);
  ASSERT_TRUE(client) << client.error();

  auto got = client->get(server.url("/items?select=a%20b"), {{"apikey", "k"}, {"Authorization", "Bearer t"}});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->json().value(), json::Json::parse(R"({"n":1})"));

  auto posted =
      client->post_json(server.url("/items"), json::Json{{"z", 1}, {"a", "é"}}, {{"Prefer", "return=minimal"}});
  ASSERT_TRUE(posted) << posted.error().message;
  EXPECT_EQ(posted->status, 201);
  EXPECT_TRUE(posted->success());

  auto patched = client->patch_json(server.url("/items"), json::Json{{"done", true}});
  ASSERT_TRUE(patched) << patched.error().message;
  EXPECT_EQ(patched->status, 204);

  auto form = client->post_form(server.url("/token"), {{"grant_type", "refresh_token"}, {"code", "a b&c=d/é"}});
  ASSERT_TRUE(form) << form.error().message;
  EXPECT_EQ(form->status, 401);
  EXPECT_FALSE(form->success());
  EXPECT_EQ(form->body, R"({"ok":true})");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].query("select"), "a b");
  EXPECT_EQ(requests[0].header("apikey"), "k");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t");
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].body, R"({"a":"é","z":1})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("Prefer"), "return=minimal");
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
  EXPECT_EQ(requests[2].method, "PATCH");
  EXPECT_EQ(requests[2].body, R"({"done":true})");
  EXPECT_EQ(requests[3].body, "grant_type=refresh_token&code=a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(http::percent_encode("a b/é~-._"), "a%20b%2F%C3%A9~-._");
  EXPECT_EQ(http::form_encode({{"a b", "x+y*~"}, {"", ""}}), "a+b=x%2By*%7E&=");
  EXPECT_EQ(http::percent_decode("a%20b+%2f%zz%4"), "a b+/%zz%4");
  EXPECT_EQ(http::form_decode("a+b%2B%C3%A9"), "a b+\u00E9");
}

TEST(HttpClient, FailuresNameTheirKind) {
  int closed_port = 0;
  {
    FixtureServer gone;
    closed_port = gone.port();
  }
  auto client = http::Client::create(300ms);
  ASSERT_TRUE(client);
  std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = client->get(refused_url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::FailureKind::Connect);
  EXPECT_TRUE(refused.error().message.starts_with("error sending request for url (" + refused_url + "): "))
      << refused.error().message;

  FixtureServer slow;
  slow.reply("GET", "/slow", FixtureReply::hang());
  auto timed_out = client->get(slow.url("/slow"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, http::FailureKind::Timeout);

  // A large body is sent whole, without waiting for a "100 Continue" (with a time-out that a
  // loaded machine or the sanitizers cannot reach).
  slow.reply("POST", "/big", FixtureReply::json("{}"));
  std::string big(2 * 1024 * 1024, 'x');
  auto patient = http::Client::create(30s);
  ASSERT_TRUE(patient);
  auto sent = patient->post_json(slow.url("/big"), json::Json{{"data", big}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(slow.requests().back().body.size(), big.size() + 11);

  auto not_json = http::Response{200, "nope", std::nullopt}.json();
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("error decoding response body: ")) << not_json.error();
  EXPECT_EQ(not_json.error().find("[json.exception"), std::string::npos);
}

namespace {

// Answers every connection with a 200 whose body never ends (chunked, or with the given declared
// length), 1 MiB at a time, until the client hangs up. Counts what it managed to send.
class EndlessServer {
 public:
  explicit EndlessServer(std::optional<std::uint64_t> declared_length) : declared_(declared_length) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EndlessServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
  std::uint64_t sent() const { return sent_; }

 private:
  void serve() {
    int conn = ::accept(fd_, nullptr, nullptr);
    if (conn < 0) return;
    char request[4096];
    (void)::recv(conn, request, sizeof request, 0);
    std::string head = declared_ ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(*declared_) + "\r\n\r\n"
                                 : std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk(1 << 20, 'x');
    std::string framed = declared_ ? chunk : "100000\r\n" + chunk + "\r\n";
    bool ok = ::send(conn, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    while (ok && sent_ < (std::uint64_t{1} << 30)) {
      ok = ::send(conn, framed.data(), framed.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(framed.size());
      if (ok) sent_ += chunk.size();
    }
    ::close(conn);
  }

  std::optional<std::uint64_t> declared_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

}  // namespace

// This machine's servers are reached directly, whatever proxy the environment names; outside hosts
// still go through it.
TEST(HttpClientBoundary, LoopbackNeverUsesAProxy) {
  FixtureServer proxy;
  proxy.handle("GET", "http://outside.invalid/page", [](const auto&) { return FixtureReply::json("{}"); });
  FixtureServer target;
  target.reply("GET", "/health", FixtureReply::json("{}"));
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::make_unique<test::ScopedEnv>(name, proxy.url()));
  env.push_back(std::make_unique<test::ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<test::ScopedEnv>("NO_PROXY", std::nullopt));

  auto client = http::Client::create(5s);
  ASSERT_TRUE(client);
  const std::string port = std::to_string(target.port());
  for (const std::string& url : {"http://127.0.0.1:" + port + "/health", "http://localhost:" + port + "/health"}) {
    auto got = client->get(url);
    ASSERT_TRUE(got) << url << ": " << got.error().message;
    EXPECT_EQ(got->status, 200) << url;
  }
  EXPECT_EQ(target.request_count(), 2u);

  // An outside name goes to the proxy (which is on loopback, so nothing leaves this machine).
  (void)client->get("http://outside.invalid/page");
  EXPECT_EQ(proxy.request_count(), 1u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://outside.invalid/page");
}

TEST(HttpClientBoundary, LoopbackNeverFollowsARedirect) {
  FixtureServer server;
  FixtureReply moved = FixtureReply::status_only(302);
  moved.headers = {{"Location", "/elsewhere"}};
  server.reply("GET", "/start", moved);
  server.reply("GET", "/elsewhere", FixtureReply::json("{}"));
  auto client = http::Client::create(5s);
  ASSERT_TRUE(client);
  auto got = client->get(server.url("/start"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 302);
  EXPECT_EQ(server.request_count(), 1u);
}

// A header that holds CR, LF or NUL would end early and start another header: the request is
// refused before a byte is sent, and the refusal does not quote the value (it may be a token).
TEST(HttpClientBoundary, HeadersWithLineBreaksOrNulAreRefusedBeforeSending) {
  FixtureServer server;
  server.reply("GET", "/x", FixtureReply::json("{}"));
  server.reply("POST", "/x", FixtureReply::json("{}"));
  auto client = http::Client::create(5s);
  ASSERT_TRUE(client);
  const http::Headers cases[] = {
      {{"Authorization", "Bearer t\r\nX-Injected: 1"}},
      {{"Authorization", "Bearer t\nX-Injected: 1"}},
      {{"apikey", "k"}, {"Authorization", "Bearer t\rX-Injected: 1"}},
      {{"Authorization", std::string("Bearer t\0X-Injected: 1", 22)}},
      {{"X-Name\r\nX-Injected", "1"}},
      {{std::string("X-Name\0", 7), "1"}},
  };
  for (const auto& headers : cases) {
    for (bool post : {false, true}) {
      auto sent = post ? client->post_json(server.url("/x"), json::Json::object(), headers)
                       : client->get(server.url("/x"), headers);
      ASSERT_FALSE(sent) << headers.back().first;
      EXPECT_EQ(sent.error().kind, http::FailureKind::Other);
      EXPECT_NE(sent.error().message.find("holds a line break or NUL character; nothing was sent"), std::string::npos)
          << sent.error().message;
      EXPECT_EQ(sent.error().message.find("Bearer"), std::string::npos) << sent.error().message;
      EXPECT_EQ(sent.error().message.find("Injected"), std::string::npos) << sent.error().message;
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(http::is_header_safe(std::string_view("a\0b", 3)));
  EXPECT_TRUE(http::is_header_safe("Bearer a.b-c_d~e+f/g=\t\x7F\xC3\xA9"));

  // The same client still sends a sound request afterwards.
  auto fine = client->get(server.url("/x"), {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(server.request_count(), 1u);
}

// A 307 or 308 answer could send a refresh token and client secret, or a bearer token, to another
// host: no request follows a redirect unless told to, and one told to never follows with a
// credential header or from plain http. The 3xx is the answer. The outside hosts are reached
// through a loopback proxy that stands for them.
TEST(HttpClientBoundary, RedirectsAreNotFollowedWithCredentialsOrFromHttp) {
  FixtureServer proxy;
  for (int status : {307, 308}) {
    FixtureReply moved = FixtureReply::status_only(status);
    moved.headers = {{"Location", "http://elsewhere.invalid:8443/oauth/token"}};
    proxy.reply("POST", "http://outside.invalid/oauth/token/" + std::to_string(status), moved);
  }
  proxy.reply("POST", "http://elsewhere.invalid:8443/oauth/token", FixtureReply::json(R"({"access_token":"other"})"));
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    env.push_back(std::make_unique<test::ScopedEnv>(name, proxy.url()));
  env.push_back(std::make_unique<test::ScopedEnv>("no_proxy", std::nullopt));
  env.push_back(std::make_unique<test::ScopedEnv>("NO_PROXY", std::nullopt));

  struct Case {
    const char* what;
    bool follow;
    http::Headers headers;
  } cases[] = {
      {"a refresh with its secrets in the body", false, {}},
      {"a bearer request", false, {{"Authorization", "Bearer t"}}},
      {"told to follow, with a bearer token", true, {{"authorization", "Bearer t"}}},
      {"told to follow, with an api key", true, {{"apikey", "k"}}},
      {"told to follow, from plain http", true, {}},
  };
  for (const auto& c : cases) {
    for (int status : {307, 308}) {
      auto client = http::Client::create(5s);
      ASSERT_TRUE(client);
      client->set_follow_redirects(c.follow);
      auto got = client->post_form("http://outside.invalid/oauth/token/" + std::to_string(status),
                                   {{"grant_type", "refresh_token"}, {"refresh_token", "r"}, {"client_secret", "s"}},
                                   c.headers);
      ASSERT_TRUE(got) << c.what << ": " << got.error().message;
      EXPECT_EQ(got->status, status) << c.what;
      EXPECT_FALSE(got->success()) << c.what;
    }
  }
  for (const auto& request : proxy.requests()) EXPECT_EQ(request.target.find("elsewhere"), std::string::npos);
  EXPECT_EQ(proxy.request_count(), 10u);
}

TEST(HttpClientBoundary, AnswersAreCappedWithAClearMessage) {
  for (std::optional<std::uint64_t> declared :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(1ull << 30)}) {
    EndlessServer server(declared);
    auto client = http::Client::create(60s);
    ASSERT_TRUE(client);
    auto got = client->get(server.url());
    ASSERT_FALSE(got) << "a 1 GiB answer was accepted";
    EXPECT_EQ(got.error().message,
              "error sending request for url (" + server.url() + "): the answer is larger than 16 MiB");
    EXPECT_LT(server.sent(), 64ull << 20) << "the client kept reading past the cap";
  }
}
