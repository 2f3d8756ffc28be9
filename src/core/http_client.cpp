// Blocking HTTP requests through one libcurl easy handle per client.
#include "core/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>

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

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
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

Result<json::Json> Response::json() const {
  try {
    return json::Json::parse(body);
  } catch (const json::Json::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; keep the description only.
    if (!what.empty() && what.front() == '[') {
      if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    return fail("error decoding response body: " + what);
  }
}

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

  Slist list;
  for (const auto& [name, value] : headers) {
    if (!append_header(list, value.empty() ? name + ";" : name + ": " + value))
      return error(FailureKind::Other, "out of memory");
  }
  // libcurl would otherwise add "Expect: 100-continue" to larger bodies and wait for the server,
  // and a form content type to any body sent without one.
  bool has_type = std::any_of(headers.begin(), headers.end(), [](const auto& h) {
    return std::equal(h.first.begin(), h.first.end(), std::string_view("content-type").begin(),
                      std::string_view("content-type").end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  });
  if (!append_header(list, "Expect:") || (!has_type && !append_header(list, "Content-Type:")))
    return error(FailureKind::Other, "out of memory");

  std::string received;
  char message[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(easy, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects_ ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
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
  if (code != CURLE_OK) {
    std::string cause = message[0] != '\0' ? std::string(message) : std::string(curl_easy_strerror(code));
    return error(kind_of(code), cause);
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  Response response{static_cast<int>(status), std::move(received), std::nullopt};
  char* content_type = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr)
    response.content_type = content_type;
  return response;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  // application/x-www-form-urlencoded: blanks become '+', and only * - . _ and alphanumerics stay.
  auto encode = [](std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out.push_back(static_cast<char>(c));
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    out += encode(name);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

}  // namespace ombrelith::http
