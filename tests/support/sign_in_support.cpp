#include "support/sign_in_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "oauth/pkce.hpp"
#include "support/poll.hpp"

namespace ombrelith::test {
namespace {

constexpr const char* kOpenerScript = R"sh(
out="$OMBRELITH_FAKE_BROWSER_DIR"
printf '%s\n' "$1" >> "$out/opened"
case "$OMBRELITH_FAKE_BROWSER" in
  fail) exit 1 ;;
  foreground)
    # Follows the redirect, then stays in the foreground as long as "its browser" runs: until the
    # test lets it go (at most 30 seconds).
    touch "$out/running"
    target=$(curl --noproxy '*' -sS -o /dev/null -w '%{redirect_url}' "$1")
    curl --noproxy '*' -sS -D "$out/page.headers" -o "$out/page.body.part" "$target"
    mv "$out/page.body.part" "$out/page.body"
    n=0
    while [ ! -e "$out/release" ] && [ $n -lt 600 ]; do sleep 0.05; n=$((n + 1)); done
    rm -f "$out/running"
    exit 5
    ;;
  follow)
    (
      target=$(curl --noproxy '*' -sS -o /dev/null -w '%{redirect_url}' "$1")
      n=0
      while [ $n -lt 200 ]; do
        if curl --noproxy '*' -sS -D "$out/page.headers.part" -o "$out/page.body.part" "$target"; then break; fi
        n=$((n + 1))
        sleep 0.05
      done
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
  std::ofstream(script) << (mode == Mode::Broken ? "#!/nonexistent/interpreter" : "#!/bin/sh") << kOpenerScript;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* names[] = {"record", "fail", "follow", "webkit", "foreground", "broken"};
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
  server.handle("GET", "/auth/v1/authorize", [this](const RecordedRequest& request) {
    auto challenge = request.query("code_challenge");
    if (!challenge || request.query("code_challenge_method") != "s256")
      return FixtureReply::json(R"({"code":400,"error_code":"validation_failed","msg":"PKCE flow only"})", 400);
    FixtureReply reply = FixtureReply::status_only(302);
    reply.headers.emplace_back("Location",
                               request.query("redirect_to").value_or("") + "?code=" + mint_code(*challenge));
    return reply;
  });
  server.handle("POST", "/auth/v1/token", [this, user_json, access_token, refresh_token](const RecordedRequest& r) {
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
    return FixtureReply::json(nlohmann::json{{"access_token", access_token},
                                             {"token_type", "bearer"},
                                             {"expires_in", 3600},
                                             {"expires_at", 1900000000},
                                             {"refresh_token", refresh_token},
                                             {"user", nlohmann::json::parse(user_json)}}
                                  .dump());
  });
  server.handle("GET", "/auth/v1/user", [user_json, access_token](const RecordedRequest& r) {
    if (r.header("Authorization") != "Bearer " + access_token) return FixtureReply::json(R"({"msg":"bad jwt"})", 401);
    return FixtureReply::json(user_json);
  });
}

std::string PkceBackend::mint_code(const std::string& challenge) {
  std::lock_guard lock(mutex_);
  std::string code = "bk-code-" + std::to_string(++next_);
  codes_[code] = Code{challenge, std::chrono::steady_clock::now()};
  return code;
}

void PkceBackend::age_codes(std::chrono::minutes age) {
  std::lock_guard lock(mutex_);
  for (auto& [code, c] : codes_) c.minted -= age;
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
