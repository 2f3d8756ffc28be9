// Blocking HTTP requests through one libcurl easy handle per client.
#include "core/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "core/json.hpp"
#include "core/url_encoding.hpp"

namespace ombrelith::http {
namespace {

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

CURLcode global_init() {
  static CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code;
}

// The answer's body as it arrives, refused once it would pass the cap.
struct Received {
  std::string body;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::size_t n = size * count;
  if (n > kMaxAnswerBytes - received->body.size()) {
    received->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  received->body.append(data, n);
  return n;
}

// Whether the URL's host is this machine's loopback interface: "localhost", 127.0.0.0/8 or ::1.
bool is_loopback_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool loopback = false;
  char* host = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    std::string_view h(host);
    loopback = h == "localhost" || h == "[::1]" || h.starts_with("127.");
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return loopback;
}

FailureKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return FailureKind::Timeout;
    default:
      return FailureKind::Other;
  }
}

// Whether a header name is `lower`, compared without regard to ASCII letter case.
bool header_is(std::string_view name, std::string_view lower) {
  return std::equal(name.begin(), name.end(), lower.begin(), lower.end(),
                    [](char a, char b) { return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b; });
}

bool is_credential_header(std::string_view name) {
  return header_is(name, "authorization") || header_is(name, "apikey");
}

bool append_header(Slist& list, std::string_view line) {
  std::string text(line);
  curl_slist* grown = curl_slist_append(list.get(), text.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

struct Client::Handle {
  Easy easy;
};

namespace {

template <class J>
Result<J> parse_data_answer(std::string_view body) {
  try {
    if (auto mended = json::replace_lone_surrogates(body)) return J::parse(*mended);
    return J::parse(body);
  } catch (const typename J::exception& e) {
    return fail("error decoding response body: " + json::error_description(e.what()));
  }
}

}  // namespace

Result<json::Json> parse_body(std::string_view body) { return parse_data_answer<json::Json>(body); }

Result<json::Ordered> parse_body_ordered(std::string_view body) { return parse_data_answer<json::Ordered>(body); }

Result<json::Json> parse_sign_in_body(std::string_view body) { return json::parse_strict(body); }

Result<json::Json> Response::json() const { return parse_body(body); }

Result<Client> Client::create(std::chrono::milliseconds timeout) {
  if (CURLcode code = global_init(); code != CURLE_OK)
    return fail(fmt::format("failed to set up the HTTP client: {}", curl_easy_strerror(code)));
  Easy easy(curl_easy_init());
  if (!easy) return fail("failed to set up the HTTP client: curl_easy_init failed");
  return Client(std::make_unique<Handle>(Handle{std::move(easy)}), timeout);
}

Client::Client(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
    : handle_(std::move(handle)), timeout_(timeout) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Outcome Client::get(std::string_view url, const Headers& headers) { return send("GET", url, headers, std::nullopt); }

Outcome Client::post_json(std::string_view url, const json::Json& body, const Headers& headers) {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/json");
  std::string text = json::to_text(body);
  return send("POST", url, all, text);
}

Outcome Client::patch_json(std::string_view url, const json::Json& body, const Headers& headers) {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/json");
  std::string text = json::to_text(body);
  return send("PATCH", url, all, text);
}

Outcome Client::post_form(std::string_view url, const std::vector<std::pair<std::string, std::string>>& fields,
                          const Headers& headers) {
  Headers all = headers;
  all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  std::string text = form_encode(fields);
  return send("POST", url, all, text);
}

Outcome Client::send(std::string_view method, std::string_view url, const Headers& headers,
                     std::optional<std::string_view> body) {
  CURL* easy = handle_->easy.get();
  curl_easy_reset(easy);
  std::string url_text(url);
  std::string method_text(method);
  auto error = [&](FailureKind kind, std::string_view cause) {
    return std::unexpected(RequestError{kind, fmt::format("error sending request for url ({}): {}", url_text, cause)});
  };

  for (const auto& [name, value] : headers) {
    if (!is_header_safe(name))
      return error(FailureKind::Other, "a header name holds a line break or NUL character; nothing was sent");
    if (!is_header_safe(value))
      return error(
          FailureKind::Other,
          fmt::format("the value of the header \"{}\" holds a line break or NUL character; nothing was sent", name));
  }

  Slist list;
  for (const auto& [name, value] : headers) {
    // "Name;" is how libcurl is told to send a header with an empty value.
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    if (!append_header(list, line)) return error(FailureKind::Other, "out of memory");
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for the server,
  // and a form content type to any body sent without one.
  bool has_type =
      std::any_of(headers.begin(), headers.end(), [](const auto& h) { return header_is(h.first, "content-type"); });
  if (!append_header(list, "Expect:") || (!has_type && !append_header(list, "Content-Type:")))
    return error(FailureKind::Other, "out of memory");

  Received received;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  const bool loopback = is_loopback_url(url_text);
  // This machine's own servers: never through a proxy. Outside hosts honour the user's proxy
  // variables (libcurl reads them itself).
  if (loopback) curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // A redirect could carry a credential to another host, or the request down to plain http.
  const bool credentialed =
      std::any_of(headers.begin(), headers.end(), [](const auto& h) { return is_credential_header(h.first); });
  const bool follow = follow_redirects_ && !loopback && !credentialed && url_text.starts_with("https://");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  if (follow) {
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (method_text == "GET" && !body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (method_text != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    std::string_view payload = body.value_or(std::string_view{});
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, payload.empty() ? "" : payload.data());
  }

  CURLcode code = curl_easy_perform(easy);
  // The handle keeps pointers to the header list and the error buffer: drop them before they go.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (received.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return error(FailureKind::Other, fmt::format("the answer is larger than {} MiB", kMaxAnswerBytes / (1024 * 1024)));
  if (code != CURLE_OK) {
    std::string cause = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code));
    return error(kind_of(code), cause);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Response response{static_cast<int>(status), std::move(received.body), std::nullopt};
  char* content_type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr)
    response.content_type = content_type;
  return response;
}

bool is_header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace ombrelith::http
