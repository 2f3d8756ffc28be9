// Where the embedded page lives: the custom URI scheme and the page's own addresses.
#pragma once

#include <string_view>

namespace ombrelith::shell {

inline constexpr const char* kScheme = "ombrelith";
inline constexpr std::string_view kPageOrigin = "ombrelith://app";
inline constexpr const char* kPageUrl = "ombrelith://app/index.html";

// Whether `uri` is a document of the embedded page (scheme and host match exactly).
inline bool is_page_uri(std::string_view uri) {
  return uri.starts_with(kPageOrigin) && (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/' ||
                                          uri[kPageOrigin.size()] == '?' || uri[kPageOrigin.size()] == '#');
}

}  // namespace ombrelith::shell
