// Content types of the page's files, by file name extension.
#pragma once

#include <string_view>

namespace ombrelith::shell {

// The Content-Type header value for a file of the page's build (modules need a JavaScript type);
// "application/octet-stream" for an unknown extension.
std::string_view content_type_for(std::string_view path);

}  // namespace ombrelith::shell
