// Shared pieces of the sign-in tests: a fake `xdg-open` first on PATH that plays the browser, a
// browser played by the test itself, the loopback fixtures standing in for the hosted backend,
// Atlassian, Linear and Google, and checks on the callback port.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/sign_in_hosts.hpp"
#include "support/fixture_server.hpp"
#include "support/temp_home.hpp"

namespace ombrelith::test {

// The fake opener. What it does with the URL it is given depends on the mode:
// - Record: notes the URL and exits 0;
// - Fail: notes the URL and exits 1;
// - Follow: notes the URL (the listener's start page), then in the background fetches it with curl,
//   follows the redirects through the provider back to the callback listener with the cookies they
//   set, as a browser does, and keeps the last answer;
// - WebKit: notes the URL, then in the background opens it in a real WebKit engine (the test
//   display must be set) and keeps the final address and page text;
// - Foreground: like Follow, but in the foreground, and then stays running like an opener that lives
//   as long as its browser, until release() (at most 30 seconds), and exits with status 5;
// - Broken: names an interpreter that does not exist, so it cannot be started;
// - Hold: notes the URL and stays running, with the URL among its arguments, until release() (at
//   most 30 seconds), like a browser that takes its time to come up; it fetches nothing.
class FakeOpener {
 public:
  enum class Mode { Record, Fail, Follow, WebKit, Foreground, Broken, Hold };

  FakeOpener();
  void set_mode(Mode mode);
  // Takes the opener off PATH (PATH then names an empty folder only).
  void remove_from_path();

  std::vector<std::string> opened() const;
  // The callback answer the Follow mode received (headers and body), once it is complete.
  std::optional<std::string> followed_headers(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::optional<std::string> followed_body(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // The WebKit mode's final address and page text, once the page has settled.
  std::optional<std::string> webkit_page(std::chrono::milliseconds limit = std::chrono::seconds(40)) const;
  // Opens `url` in the WebKit fake browser directly, as a second visit; gives the settled page.
  std::optional<std::string> visit_with_webkit(const std::string& url) const;
  // Whether the Foreground or Hold opener is still running, and letting it end.
  bool running() const;
  void release() const;
  // What the WebKit fake browser reported (its load events), for failure messages.
  std::string browser_log() const;
  // Forgets the previous pages.
  void clear_pages() const;

  const std::filesystem::path& folder() const { return dir_.path(); }

 private:
  TempDir dir_;
  TempDir empty_;
  std::unique_ptr<ScopedEnv> path_;
  std::unique_ptr<ScopedEnv> mode_;
  std::unique_ptr<ScopedEnv> out_;
};

// The user's browser, played by the test: it follows redirects (at most five) and keeps the cookies
// that localhost sets, sending them back to localhost only, as a browser does. Every request also
// carries `extra` headers.
class TestBrowser {
 public:
  struct Page {
    int status = 0;  // 0: no answer
    std::string body;
    std::string location;                // the Location header of the last answer
    std::string set_cookie;              // its Set-Cookie header, as sent
    std::vector<std::string> addresses;  // every address requested, in order
  };

  explicit TestBrowser(std::vector<std::pair<std::string, std::string>> extra = {});
  // Opens `url` and follows the redirects; the last answer.
  Page open(const std::string& url);
  // One request, without following a redirect.
  Page get(const std::string& url);
  // The Cookie header this browser sends to localhost ("" before it has one).
  std::string cookie_header() const;
  // That header as request headers for http::Client.
  std::vector<std::pair<std::string, std::string>> cookie_headers() const;

 private:
  std::vector<std::pair<std::string, std::string>> extra_;
  std::map<std::string, std::string> cookies_;
};

// One fixture server per outside host.
struct SignInFixtures {
  FixtureServer backend;
  FixtureServer atlassian_auth;
  FixtureServer atlassian_api;
  FixtureServer linear_web;
  FixtureServer linear_api;
  FixtureServer google;
  auth::SignInHosts hosts() const;
};

// The hosted backend's authorization-code grant with PKCE, played on a fixture server:
// - GET /auth/v1/authorize mints a code bound to the request's `code_challenge` (method s256) and
//   redirects to its `redirect_to` with `?code=`;
// - POST /auth/v1/token?grant_type=pkce exchanges a code once, within five minutes, when the
//   S256 of the body's `code_verifier` is the code's challenge: the session answer with
//   `access_token`, `refresh_token`, `expires_in`, `expires_at` and `user`; otherwise the backend's
//   error answer (`code`, `error_code`, `msg`);
// - GET /auth/v1/user answers `user_json` for a token it issued, 401 otherwise.
// A browser that sends the header `X-Account` signs in another account of the backend (see
// add_account); every other one signs in the first.
class PkceBackend {
 public:
  PkceBackend(FixtureServer& server, std::string user_json, std::string access_token = "bk-access-5ecret",
              std::string refresh_token = "bk-refresh-5ecret");
  // Another account, for authorize requests with `X-Account: name`.
  void add_account(const std::string& name, std::string user_json, std::string access_token, std::string refresh_token);
  // A code for `challenge`, as the authorize endpoint mints them (for another flow, say).
  std::string mint_code(const std::string& challenge, const std::string& account = "");
  // Makes every code minted so far older by `age`.
  void age_codes(std::chrono::minutes age);

 private:
  struct Code {
    std::string challenge;
    std::chrono::steady_clock::time_point minted;
    bool used = false;
    std::string account;
  };
  struct Account {
    std::string user_json;
    std::string access_token;
    std::string refresh_token;
  };
  std::mutex mutex_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Account> accounts_;
  int next_ = 0;
};

// The loopback address of `family` (127.0.0.1 or ::1) with `port`; its size.
unsigned loopback_address(int family, int port, sockaddr_storage& address);
// Whether this machine (this network) has the IPv6 loopback address.
bool has_ipv6_loopback();

// A value of the store's config table, or nothing.
std::optional<std::string> config_value(const std::filesystem::path& db, std::string_view key);

// Whether something accepts connections on 127.0.0.1:port.
bool port_accepts(int port);
// Waits until the port accepts connections (true) or `limit` passes.
bool wait_port_accepts(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Waits until the port can be bound again (true) or `limit` passes.
bool wait_port_free(int port, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A provider's authorize endpoint that sends the browser back to the local callback with `code` and
// the request's own state, as a provider does.
void redirect_to_callback_with_code(FixtureServer& server, const std::string& path, const std::string& code);

}  // namespace ombrelith::test
