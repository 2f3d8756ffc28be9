// A small blocking HTTP client on libcurl. Each client carries one total time-out that bounds every
// request it makes: connecting, sending and receiving the whole answer. Callers build a new client
// for each operation. Any status code is an answer; only a request that got no complete answer is
// an error, whose text names the URL and the cause.
//
// Requests to this machine (localhost, 127.0.0.0/8, ::1) never go through a proxy; requests to outside
// hosts honour the user's proxy variables. No request follows a redirect unless told to, and a 3xx
// answer is returned as it is. A client told to follow does so only from https to https and only
// for a request that carries no `Authorization` or `apikey` header; a caller that puts a secret in
// the body (a token exchange or refresh) never tells it to. Every answer body is capped at
// kMaxAnswerBytes.
//
// A header name or value holding CR, LF or NUL is refused before anything is sent: such a value
// would end the header and start another.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::http {

// Far above any real answer (a model's reply, an issue list); a larger one fails the request.
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Why a request got no answer.
enum class FailureKind {
  Connect,  // the connection could not be made (refused, unreachable, name not resolved)
  Timeout,  // the total time-out passed
  Other,    // anything else (sending failed, the answer broke off, bad URL)
};

struct RequestError {
  FailureKind kind = FailureKind::Other;
  std::string message;  // "error sending request for url (URL): cause"
};

struct Response {
  int status = 0;
  std::string body;
  // The answer's Content-Type header, when it has one.
  std::optional<std::string> content_type;

  bool success() const { return status >= 200 && status <= 299; }
  // The body read as JSON, a lone surrogate escape read as U+FFFD; the failure text is
  // "error decoding response body: ...".
  Result<json::Json> json() const;
};

using Outcome = std::expected<Response, RequestError>;

class Client {
 public:
  // Fails with libcurl's description when the client cannot be set up.
  static Result<Client> create(std::chrono::milliseconds timeout);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  Outcome get(std::string_view url, const Headers& headers = {});
  // A compact JSON body with the content type "application/json".
  Outcome post_json(std::string_view url, const json::Json& body, const Headers& headers = {});
  Outcome patch_json(std::string_view url, const json::Json& body, const Headers& headers = {});
  // An "application/x-www-form-urlencoded" body of the fields in order, each part percent-encoded.
  Outcome post_form(std::string_view url, const std::vector<std::pair<std::string, std::string>>& fields,
                    const Headers& headers = {});

  // Any method; `body` is sent as given (set its Content-Type in `headers`).
  Outcome send(std::string_view method, std::string_view url, const Headers& headers,
               std::optional<std::string_view> body);

  std::chrono::milliseconds timeout() const { return timeout_; }

  // Whether requests without credentials follow redirects from https to https (off unless turned on).
  void set_follow_redirects(bool follow) { follow_redirects_ = follow; }

 private:
  struct Handle;
  Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout);
  std::unique_ptr<Handle> handle_;
  std::chrono::milliseconds timeout_;
  bool follow_redirects_ = false;
};

// Whether a text may go into a header: it holds no CR, LF or NUL.
bool is_header_safe(std::string_view text);

// Answers from outside hosts are read by one of two policies, named for what the answer carries:
// - Data answers (parse_body, parse_body_ordered, Response::json): a lone surrogate escape reads as
//   U+FFFD, so one broken value does not make the whole answer unreadable; the failure text is
//   "error decoding response body: ...".
// - Sign-in answers (parse_sign_in_body): token answers and the sign-in hosts' error answers. A key
//   given twice or nesting deeper than json::kMaxDepth makes the answer unreadable, since which
//   token counts would be ambiguous; callers report the failure without the parser's text, which
//   could quote a token.
Result<json::Json> parse_body(std::string_view body);
// The same keeping the members in the answer's order, for answers passed on as they came.
Result<json::Ordered> parse_body_ordered(std::string_view body);
Result<json::Json> parse_sign_in_body(std::string_view body);

}  // namespace ombrelith::http
