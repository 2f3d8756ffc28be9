// The request head's rules, the target and query, the cookie, and the rendered answers.
#include "oauth/request_head.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/constant_time.hpp"
#include "core/http_status.hpp"
#include "core/text.hpp"
#include "core/url_encoding.hpp"
#include "oauth/redirect.hpp"

namespace ombrelith::oauth {
namespace {

// A query part as text: invalid UTF-8 becomes U+FFFD.
std::string query_text(std::string_view part) { return text::lossy_utf8(http::form_decode(part)); }

// RFC 3986, section 5.2.4, on a path that starts with "/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 1;
  while (true) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    bool last = end == std::string_view::npos;
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (auto s : segments) out.append("/").append(s);
  return out.empty() ? "/" : out;
}

bool is_token_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Visible ASCII only: no blank, no control character, nothing above 0x7E.
bool is_visible(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A field value may hold tabs and blanks, but no other control character.
bool is_field_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7F; });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The lines of a head, each without its line end; the closing empty line is not among them.
std::vector<std::string_view> head_lines(std::string_view head) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::optional<ResolvedTarget> resolve_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  target = target.substr(0, target.find('#'));
  std::size_t mark = target.find('?');
  ResolvedTarget out;
  out.path = remove_dot_segments(target.substr(0, mark));
  if (mark != std::string_view::npos) out.query = std::string(target.substr(mark + 1));
  return out;
}

QueryMap decode_query(std::string_view query) {
  QueryMap map;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string key = query_text(piece.substr(0, eq));
      std::string value = eq == std::string_view::npos ? std::string() : query_text(piece.substr(eq + 1));
      map.insert_or_assign(std::move(key), std::move(value));
    }
    start = end + 1;
  }
  return map;
}

bool is_listener_host(std::string_view host) {
  std::string port = ":" + std::to_string(kCallbackPort);
  if (host.size() <= port.size() || host.substr(host.size() - port.size()) != port) return false;
  std::string_view name = host.substr(0, host.size() - port.size());
  return text::equals_ignoring_ascii_case(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
}

std::optional<std::size_t> find_head_end(std::string_view received) {
  std::size_t pos = 0;
  std::size_t lines = 0;
  while (true) {
    std::size_t nl = received.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (received.size() > kMaxHeadBytes) return std::nullopt;
      return 0;
    }
    if (nl + 1 > kMaxHeadBytes) return std::nullopt;
    std::string_view line = received.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return nl + 1;
    if (++lines > kMaxHeadLines) return std::nullopt;
    pos = nl + 1;
  }
}

RequestHead parse_request_head(std::string_view head) {
  auto refused = [](int status) {
    RequestHead out;
    out.status = status;
    return out;
  };
  RequestHead out;
  auto lines = head_lines(head);
  if (lines.empty()) return refused(400);
  // The request line: method, target and version, each separated by one blank.
  std::string_view request_line = lines.front();
  std::size_t first = request_line.find(' ');
  std::size_t second = first == std::string_view::npos ? first : request_line.find(' ', first + 1);
  if (second == std::string_view::npos) return refused(400);
  std::string_view method = request_line.substr(0, first);
  std::string_view target = request_line.substr(first + 1, second - first - 1);
  std::string_view version = request_line.substr(second + 1);
  if (!is_token(method) || !is_visible(target) || (version != "HTTP/1.1" && version != "HTTP/1.0")) return refused(400);

  std::size_t hosts = 0;
  std::string_view host;
  bool body = false;
  std::string cookies;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // A folded line (one that starts with a blank) is refused, as is a name with blanks before the colon.
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return refused(400);
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_blanks(line.substr(colon + 1));
    if (!is_field_value(value)) return refused(400);
    if (text::equals_ignoring_ascii_case(name, "Host")) {
      ++hosts;
      host = value;
    } else if (text::equals_ignoring_ascii_case(name, "Cookie")) {
      if (!cookies.empty()) cookies += "; ";
      cookies += value;
    } else if (text::equals_ignoring_ascii_case(name, "Transfer-Encoding") ||
               (text::equals_ignoring_ascii_case(name, "Content-Length") && value != "0")) {
      body = true;
    }
  }
  if (hosts != 1) return refused(400);
  if (!is_listener_host(host)) return refused(421);
  if (body) return refused(413);
  out.method = std::string(method);
  out.target = std::string(target);
  out.cookies = std::move(cookies);
  return out;
}

bool carries_cookie(std::string_view cookies, std::string_view name, std::string_view value) {
  bool found = false;
  std::size_t start = 0;
  while (start <= cookies.size()) {
    std::size_t end = std::min(cookies.find(';', start), cookies.size());
    std::string_view pair = trim_blanks(cookies.substr(start, end - start));
    std::size_t eq = pair.find('=');
    // Every pair is compared, so the time taken does not tell where a match was.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name)
      found = equals_constant_time(pair.substr(eq + 1), value) || found;
    start = end + 1;
  }
  return found;
}

std::string render_answer(int status, const CallbackAnswer& answer) {
  using Kind = CallbackAnswer::Kind;
  if (answer.kind == Kind::Text || answer.kind == Kind::Html) status = answer.status;
  if (answer.kind == Kind::Redirect) status = 302;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, http::reason_phrase(status));
  std::string_view body = answer.kind == Kind::Redirect ? std::string_view() : std::string_view(answer.body);
  if (answer.kind == Kind::Redirect) out += fmt::format("Location: {}\r\n", answer.body);
  if (answer.kind == Kind::Html) out += "Content-Type: text/html\r\n";
  if (answer.kind == Kind::Text) out += "Content-Type: text/plain; charset=UTF-8\r\n";
  if (!answer.set_cookie.empty()) out += fmt::format("Set-Cookie: {}\r\n", answer.set_cookie);
  out += fmt::format("Content-Length: {}\r\n", body.size());
  // No other site may frame these pages, keep them, or learn where they came from.
  out +=
      "X-Frame-Options: DENY\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\n"
      "Cache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\n"
      "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace ombrelith::oauth
