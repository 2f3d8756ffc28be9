// HTTP status texts as they appear inside messages: "401 Unauthorized", or the number followed by
// "<unknown status code>" when the code has no standard reason phrase; and the texts for answers
// that report a client or server error.
#pragma once

#include <string>
#include <string_view>

namespace ombrelith::http {

// The standard reason phrase of a status code, or an empty view when it has none.
std::string_view reason_phrase(int status);

// "404 Not Found"; "599 <unknown status code>".
std::string status_text(int status);

// The text for an answer that is not a success: "HTTP status client error (404 Not Found) for url
// (URL)" for 400-499, "HTTP status server error (...) for url (...)" for 500-599, "HTTP status
// redirection error (...)" for 300-399, "HTTP status informational error (...)" for 100-199,
// "HTTP status error (...)" for a code outside those classes, and nothing for 200-299.
std::string error_status_text(int status, std::string_view url);

}  // namespace ombrelith::http
