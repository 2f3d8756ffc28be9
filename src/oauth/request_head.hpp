// The callback listener's reading of one request and the answers it writes: where a request head
// ends within its limits, the head's rules (syntax, one Host naming the listener, no body), the
// target and its query, the browser's cookie, and the whole HTTP answer with the headers every
// answer carries.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelith::oauth {

using QueryMap = std::map<std::string, std::string>;

struct ResolvedTarget {
  std::string path;   // as sent, dot segments removed, not decoded
  std::string query;  // the raw text after "?", without a fragment
};

// The target resolved against http://localhost:12345; nothing when it cannot be (it is not a path).
std::optional<ResolvedTarget> resolve_target(std::string_view target);

// A query decoded as form data: "+" is a blank, percent escapes are decoded (invalid UTF-8
// replaced), a piece without "=" is a key with an empty value, and the last of a repeated key wins.
QueryMap decode_query(std::string_view query);

// Whether a Host header names this listener: localhost, 127.0.0.1 or [::1], with its port.
bool is_listener_host(std::string_view host);

// The limits of one request head: the request line and the header lines with their line ends and
// the closing empty line.
inline constexpr std::size_t kMaxHeadBytes = std::size_t{32} * 1024;
inline constexpr std::size_t kMaxHeadLines = 100;

// Where the head ends in what a connection has sent so far: the length of the head with its closing
// empty line, 0 while it is incomplete and within the limits, or nothing when it breaks a limit.
std::optional<std::size_t> find_head_end(std::string_view received);

// A request head, read in this order: its syntax (400), its one Host header (missing or repeated:
// 400; not this listener: 421), then whether it announces a body (413). `status` is 0 for a head
// the listener serves, else the status of the refusal.
struct RequestHead {
  int status = 0;
  std::string method;
  std::string target;
  std::string cookies;  // the Cookie headers' values, joined by "; "
};
RequestHead parse_request_head(std::string_view head);

// Whether a Cookie header's value holds the cookie `name` with exactly `value` (compared in
// constant time; a name sent more than once matches when any of its values does).
bool carries_cookie(std::string_view cookies, std::string_view name, std::string_view value);

struct CallbackRequest {
  std::string path;
  QueryMap query;
};

struct CallbackAnswer {
  enum class Kind { Unanswered, Text, Html, Redirect };
  Kind kind = Kind::Unanswered;
  std::string body;        // for a redirect, where to
  bool end = false;        // the flow is complete: close the listener once this answer is written
  int status = 200;        // of a text or a page
  std::string set_cookie;  // a Set-Cookie value, when not empty

  static CallbackAnswer none() { return {}; }
  static CallbackAnswer text(std::string body, bool end = false) { return make(Kind::Text, std::move(body), end); }
  static CallbackAnswer html(std::string body, bool end = false) { return make(Kind::Html, std::move(body), end); }
  // A text that refuses the request with `status`.
  static CallbackAnswer refusal(int status, std::string body) {
    return make(Kind::Text, std::move(body), false, status);
  }
  // "302 Found" to `location`, which must be header-safe.
  static CallbackAnswer redirect(std::string location) { return make(Kind::Redirect, std::move(location)); }

 private:
  static CallbackAnswer make(Kind kind, std::string body, bool end = false, int status = 200) {
    CallbackAnswer answer;
    answer.kind = kind;
    answer.body = std::move(body);
    answer.end = end;
    answer.status = status;
    return answer;
  }
};

// The whole HTTP answer the listener writes: the status line, Location or Content-Type,
// Set-Cookie, the frame, cache and connection headers, the body. An unanswered request gets
// `status` (an empty 500 for a request the flow leaves unanswered).
std::string render_answer(int status, const CallbackAnswer& answer);

}  // namespace ombrelith::oauth
