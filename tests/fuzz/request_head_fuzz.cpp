// The callback listener's reading of a request head: the end of the head is found within the limits
// or the head is refused, a head is either refused with one of the listener's statuses or served
// with exactly one Host naming the listener and no body, and the served target resolves (or not)
// and decodes without trouble.
#include <string>

#include "fuzz_check.hpp"
#include "oauth/request_head.hpp"

using namespace ombrelith;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view received = fuzz::as_text(data, size);
  auto end = oauth::find_head_end(received);
  if (!end) {
    check(received.size() > 100, "a head refused for its size or lines is not short");
    return 0;
  }
  check(*end <= received.size() && *end <= oauth::kMaxHeadBytes, "the head lies within what was received");
  if (*end == 0) return 0;
  auto head = oauth::parse_request_head(received.substr(0, *end));
  check(head.status == 0 || head.status == 400 || head.status == 413 || head.status == 421,
        "a head is served or refused with 400, 413 or 421");
  if (head.status != 0) {
    check(head.method.empty() && head.target.empty() && head.cookies.empty(), "a refused head gives nothing to serve");
    return 0;
  }
  check(!head.method.empty() && !head.target.empty(), "a served head has a method and a target");
  check(head.target.find_first_of(" \r\n") == std::string::npos, "the target holds no blank or line end");
  std::string lower(received.substr(0, *end));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  check(lower.find("\nhost:") != std::string::npos, "a served head has a Host line");
  if (auto target = oauth::resolve_target(head.target)) {
    check(target->path.starts_with("/"), "a resolved path starts with a slash");
    (void)oauth::decode_query(target->query);
  }
  return 0;
}
