// Shared pieces of the sign-in tests: a fake `xdg-open` first on PATH that plays the browser, the
// loopback fixtures standing in for the hosted backend, Atlassian, Linear and Google, and checks on
// the callback port.
#pragma once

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
// - Follow: notes the URL, then in the background fetches it with curl, follows its one redirect
//   to the callback listener (retrying while the port refuses) and keeps that answer;
// - WebKit: notes the URL, then in the background opens it in a real WebKit engine (the test
//   display must be set) and keeps the final address and page text;
// - Foreground: like Follow, but in the foreground, and then stays running like an opener that lives
//   as long as its browser, until release() (at most 30 seconds), and exits with status 5;
// - Broken: names an interpreter that does not exist, so it cannot be started.
class FakeOpener {
 public:
  enum class Mode { Record, Fail, Follow, WebKit, Foreground, Broken };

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
  // Whether the Foreground opener is still running, and letting it end.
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
class PkceBackend {
 public:
  PkceBackend(FixtureServer& server, std::string user_json, std::string access_token = "bk-access-5ecret",
              std::string refresh_token = "bk-refresh-5ecret");
  // A code for `challenge`, as the authorize endpoint mints them (for another flow, say).
  std::string mint_code(const std::string& challenge);
  // Makes every code minted so far older by `age`.
  void age_codes(std::chrono::minutes age);

 private:
  struct Code {
    std::string challenge;
    std::chrono::steady_clock::time_point minted;
    bool used = false;
  };
  std::mutex mutex_;
  std::map<std::string, Code> codes_;
  int next_ = 0;
};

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
