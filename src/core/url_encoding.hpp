// Percent encoding (RFC 3986) and form encoding (application/x-www-form-urlencoded), each with its
// decoding beside it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrelith::http {

// Percent-encodes every byte but the unreserved characters A-Z a-z 0-9 - . _ ~.
std::string percent_encode(std::string_view text);

// One path segment: percent-encoded, and "." or ".." with its dots as %2E, so that no value
// removes or climbs a segment of the path it is put in.
std::string encode_path_segment(std::string_view text);

// Every "%" and two hex digits as its byte; a "%" without two hex digits after it stays as it is.
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

// One form value: a blank becomes "+", and only * - . _ and the alphanumerics stay as they are.
std::string form_encode_value(std::string_view text);

// Form encoding of name-value pairs ("a=1&b=x+y"), as `post_form` sends them.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);

// One form name or value: "+" is a blank, then as `percent_decode`.
std::string form_decode(std::string_view text);

}  // namespace ombrelith::http
