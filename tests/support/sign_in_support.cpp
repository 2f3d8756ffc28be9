#include "support/sign_in_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "oauth/pkce.hpp"
#include "store/connection.hpp"
#include "support/poll.hpp"

namespace ombrelith::test {
namespace {

constexpr const char* kOpenerScript = R"sh(
out="$OMBRELITH_FAKE_BROWSER_DIR"
printf '%s\n' "$1" >> "$out/opened"
case "$OMBRELITH_FAKE_BROWSER" in
  fail) exit 1 ;;
  foreground)
    # Follows the redirects, then stays in the foreground as long as "its browser" runs: until the
    # test lets it go (at most 30 seconds).
    touch "$out/running"
    curl --noproxy '*' -sS -L --max-redirs 5 -b '' -D "$out/page.headers" -o "$out/page.body.part" "$1"
    mv "$out/page.body.part" "$out/page.body"
    n=0
    while [ ! -e "$out/release" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
    rm -f "$out/running"
    exit 5
    ;;
  hold)
    touch "$out/running"
    n=0
    while [ ! -e "$out/release" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
    rm -f "$out/running"
    ;;
  follow)
    # A browser: the start page, the provider and back, with the cookies set on the way.
    (
      curl --noproxy '*' -sS -L --max-redirs 5 -b '' -D "$out/page.headers.part" -o "$out/page.body.part" "$1"
      mv "$out/page.body.part" "$out/page.body"
      mv "$out/page.headers.part" "$out/page.headers"
    ) >/dev/null 2>&1 &
    ;;
  webkit)
    /usr/bin/python3 "$OMBRELITH_WEBKIT_BROWSER" "$1" "$out/page.txt" >>"$out/browser.log" 2>&1 &
    ;;
esac
exit 0
)sh";

std::optional<std::string> wait_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  if (!eventually([&] { return std::filesystem::exists(path); }, limit)) return std::nullopt;
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

FakeOpener::FakeOpener() {
  std::filesystem::create_directories(dir_.path() / "bin");
  const char* path = std::getenv("PATH");
  path_ = std::make_unique<ScopedEnv>("PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  out_ = std::make_unique<ScopedEnv>("OMBRELITH_FAKE_BROWSER_DIR", dir_.path().string());
  static ScopedEnv webkit("OMBRELITH_WEBKIT_BROWSER", std::string(OMBRELITH_TEST_SUPPORT_DIR) + "/webkit_browser.py");
  set_mode(Mode::Record);
}

void FakeOpener::set_mode(Mode mode) {
  // A broken opener names an interpreter that does not exist: it cannot be started at all.
  auto script = dir_.path() / "bin" / "xdg-open";
  std::filesystem::remove(script);
  std::filesystem::remove(dir_.path() / "release");
  std::ofstream(script) << (mode == Mode::Broken ? "#!/nonexistent/interpreter" : "#!/bin/sh") << kOpenerScript;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* names[] = {"record", "fail", "follow", "webkit", "foreground", "broken", "hold"};
  mode_.reset();
  mode_ = std::make_unique<ScopedEnv>("OMBRELITH_FAKE_BROWSER", names[static_cast<int>(mode)]);
}

void FakeOpener::remove_from_path() {
  path_.reset();
  path_ = std::make_unique<ScopedEnv>("PATH", empty_.path().string());
}

std::vector<std::string> FakeOpener::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(dir_.path() / "opened");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::optional<std::string> FakeOpener::followed_headers(std::chrono::milliseconds limit) const {
  if (!wait_file(dir_.path() / "page.body", limit)) return std::nullopt;
  return wait_file(dir_.path() / "page.headers", limit);
}

std::optional<std::string> FakeOpener::followed_body(std::chrono::milliseconds limit) const {
  return wait_file(dir_.path() / "page.body", limit);
}

std::optional<std::string> FakeOpener::webkit_page(std::chrono::milliseconds limit) const {
  return wait_file(dir_.path() / "page.txt", limit);
}

std::optional<std::string> FakeOpener::visit_with_webkit(const std::string& url) const {
  clear_pages();
  std::string command = "/usr/bin/python3 '" + std::string(OMBRELITH_TEST_SUPPORT_DIR) + "/webkit_browser.py' '" + url +
                        "' '" + (dir_.path() / "page.txt").string() + "' >>'" + (dir_.path() / "browser.log").string() +
                        "' 2>&1";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return webkit_page(std::chrono::seconds(1));
}

bool FakeOpener::running() const { return std::filesystem::exists(dir_.path() / "running"); }

void FakeOpener::release() const { std::ofstream(dir_.path() / "release") << "go\n"; }

std::string FakeOpener::browser_log() const {
  std::ifstream in(dir_.path() / "browser.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void FakeOpener::clear_pages() const {
  for (const char* name : {"page.body", "page.headers", "page.txt"}) std::filesystem::remove(dir_.path() / name);
}

TestBrowser::TestBrowser(std::vector<std::pair<std::string, std::string>> extra) : extra_(std::move(extra)) {}

TestBrowser::Page TestBrowser::get(const std::string& url) {
  Page page;
  page.addresses.push_back(url);
  // "http://host:port" and the rest.
  std::size_t path_at = url.find('/', url.find("://") + 3);
  std::string origin = url.substr(0, path_at);
  std::string target = path_at == std::string::npos ? "/" : url.substr(path_at);
  bool localhost = origin.starts_with("http://localhost:");
  httplib::Client client(origin);
  client.set_follow_location(false);
  client.set_connection_timeout(10);
  client.set_read_timeout(30);
  httplib::Headers headers;
  for (const auto& [name, value] : extra_) headers.emplace(name, value);
  if (localhost && !cookies_.empty()) headers.emplace("Cookie", cookie_header());
  auto answer = client.Get(target, headers);
  if (!answer) return page;
  page.status = answer->status;
  page.body = answer->body;
  page.location = answer->get_header_value("Location");
  page.set_cookie = answer->get_header_value("Set-Cookie");
  if (localhost && !page.set_cookie.empty()) {
    // "name=value; attributes": Max-Age=0 removes it.
    std::string pair = page.set_cookie.substr(0, page.set_cookie.find(';'));
    std::string name = pair.substr(0, pair.find('='));
    std::string value = pair.find('=') == std::string::npos ? "" : pair.substr(pair.find('=') + 1);
    if (page.set_cookie.find("Max-Age=0") != std::string::npos) {
      cookies_.erase(name);
    } else {
      cookies_[name] = value;
    }
  }
  return page;
}

TestBrowser::Page TestBrowser::open(const std::string& url) {
  std::vector<std::string> addresses;
  Page page = get(url);
  addresses.push_back(url);
  for (int hop = 0; hop < 5 && page.status >= 300 && page.status < 400 && !page.location.empty(); ++hop) {
    addresses.push_back(page.location);
    page = get(page.location);
  }
  page.addresses = std::move(addresses);
  return page;
}

std::string TestBrowser::cookie_header() const {
  std::string header;
  for (const auto& [name, value] : cookies_) header += (header.empty() ? "" : "; ") + name + "=" + value;
  return header;
}

std::vector<std::pair<std::string, std::string>> TestBrowser::cookie_headers() const {
  return {{"Cookie", cookie_header()}};
}

auth::SignInHosts SignInFixtures::hosts() const {
  return auth::SignInHosts{backend.url(),
                           "fixture-publishable-key",
                           atlassian_auth.url(),
                           atlassian_api.url(),
                           linear_web.url(),
                           linear_api.url(),
                           google.url("/o/oauth2/v2/auth"),
                           google.url("/token"),
                           google.url("/oauth2/v3/userinfo")};
}

PkceBackend::PkceBackend(FixtureServer& server, std::string user_json, std::string access_token,
                         std::string refresh_token) {
  add_account("", std::move(user_json), std::move(access_token), std::move(refresh_token));
  server.handle("GET", "/auth/v1/authorize", [this](const RecordedRequest& request) {
    auto challenge = request.query("code_challenge");
    if (!challenge || request.query("code_challenge_method") != "s256")
      return FixtureReply::json(R"({"code":400,"error_code":"validation_failed","msg":"PKCE flow only"})", 400);
    FixtureReply reply = FixtureReply::status_only(302);
    reply.headers.emplace_back("Location", request.query("redirect_to").value_or("") + "?code=" +
                                               mint_code(*challenge, request.header("X-Account").value_or("")));
    return reply;
  });
  server.handle("POST", "/auth/v1/token", [this](const RecordedRequest& r) {
    auto refuse = [](int status, const char* code, const char* msg) {
      return FixtureReply::json(nlohmann::json{{"code", status}, {"error_code", code}, {"msg", msg}}.dump(), status);
    };
    auto body = nlohmann::json::parse(r.body, nullptr, false);
    if (r.query("grant_type") != "pkce" || !body.is_object() || !body["auth_code"].is_string() ||
        !body["code_verifier"].is_string())
      return refuse(400, "validation_failed", "invalid request");
    std::lock_guard lock(mutex_);
    auto code = codes_.find(body["auth_code"].get<std::string>());
    if (code == codes_.end() || code->second.used)
      return refuse(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    if (std::chrono::steady_clock::now() - code->second.minted > std::chrono::minutes(5))
      return refuse(400, "flow_state_expired", "flow state has expired");
    if (oauth::pkce_challenge(body["code_verifier"].get<std::string>()) != code->second.challenge)
      return refuse(400, "bad_code_verifier", "code challenge does not match previously saved code verifier");
    code->second.used = true;
    const Account& account = accounts_.at(code->second.account);
    return FixtureReply::json(nlohmann::json{{"access_token", account.access_token},
                                             {"token_type", "bearer"},
                                             {"expires_in", 3600},
                                             {"expires_at", 1900000000},
                                             {"refresh_token", account.refresh_token},
                                             {"user", nlohmann::json::parse(account.user_json)}}
                                  .dump());
  });
  server.handle("GET", "/auth/v1/user", [this](const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, account] : accounts_)
      if (r.header("Authorization") == "Bearer " + account.access_token) return FixtureReply::json(account.user_json);
    return FixtureReply::json(R"({"msg":"bad jwt"})", 401);
  });
}

void PkceBackend::add_account(const std::string& name, std::string user_json, std::string access_token,
                              std::string refresh_token) {
  std::lock_guard lock(mutex_);
  accounts_[name] = Account{std::move(user_json), std::move(access_token), std::move(refresh_token)};
}

std::string PkceBackend::mint_code(const std::string& challenge, const std::string& account) {
  std::lock_guard lock(mutex_);
  std::string code = "bk-code-" + std::to_string(++next_);
  codes_[code] = Code{challenge, std::chrono::steady_clock::now(), false, accounts_.contains(account) ? account : ""};
  return code;
}

void PkceBackend::age_codes(std::chrono::minutes age) {
  std::lock_guard lock(mutex_);
  for (auto& [code, c] : codes_) c.minted -= age;
}

unsigned loopback_address(int family, int port, sockaddr_storage& address) {
  address = {};
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    in6->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  in->sin_family = AF_INET;
  in->sin_port = htons(static_cast<std::uint16_t>(port));
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return sizeof(sockaddr_in);
}

bool has_ipv6_loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_storage address;
  unsigned size = loopback_address(AF_INET6, 0, address);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0;
  ::close(fd);
  return ok;
}

std::optional<std::string> config_value(const std::filesystem::path& db, std::string_view key) {
  auto c = store::Connection::open(db);
  if (!c) return std::nullopt;
  auto s = c->prepare("SELECT value FROM config WHERE key = ?1");
  if (!s) return std::nullopt;
  (void)s->bind(1, key);
  if (!s->step().value_or(false)) return std::nullopt;
  return s->text(0);
}

bool port_accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

bool wait_port_accepts(int port, std::chrono::milliseconds limit) {
  return eventually([&] { return port_accepts(port); }, limit);
}

bool wait_port_free(int port, std::chrono::milliseconds limit) {
  return eventually(
      [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
      },
      limit);
}

void redirect_to_callback_with_code(FixtureServer& server, const std::string& path, const std::string& code) {
  server.handle("GET", path, [code](const RecordedRequest& request) {
    FixtureReply reply = FixtureReply::status_only(302);
    reply.headers.emplace_back(
        "Location", "http://localhost:12345/callback?code=" + code + "&state=" + request.query("state").value_or(""));
    return reply;
  });
}

}  // namespace ombrelith::test
