// HTTP status texts as they appear inside messages: "401 Unauthorized", or the number followed by
// "<unknown status code>" when the code has no standard reason phrase.
#pragma once

#include <string>
#include <string_view>

namespace ombrelith::http {

// The standard reason phrase of a status code, or an empty view when it has none.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(int status);

}  // namespace ombrelith::http
