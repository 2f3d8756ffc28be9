#include "support/sign_in_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/poll.hpp"

namespace ombrelith::test {
namespace {

constexpr const char* kOpenerScript = R"sh(#!/bin/sh
out="$OMBRELITH_FAKE_BROWSER_DIR"
printf '%s\n' "$1" >> "$out/opened"
case "$OMBRELITH_FAKE_BROWSER" in
  fail) exit 1 ;;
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
  auto script = dir_.path() / "bin" / "xdg-open";
  std::filesystem::create_directories(script.parent_path());
  std::ofstream(script) << kOpenerScript;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  path_ = std::make_unique<ScopedEnv>("PATH", (dir_.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
  out_ = std::make_unique<ScopedEnv>("OMBRELITH_FAKE_BROWSER_DIR", dir_.path().string());
  static ScopedEnv webkit("OMBRELITH_WEBKIT_BROWSER", std::string(OMBRELITH_TEST_SUPPORT_DIR) + "/webkit_browser.py");
  set_mode(Mode::Record);
}

void FakeOpener::set_mode(Mode mode) {
  const char* names[] = {"record", "fail", "follow", "webkit"};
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
