// Classifying the addresses the web view is asked to open.
#include "shell/policy/navigation_target.hpp"

#include "core/text.hpp"
#include "shell/policy/page_origin.hpp"

namespace ombrelith::shell {

std::string uri_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  return text::ascii_lower(uri.substr(0, colon == std::string_view::npos ? 0 : colon));
}

NavigationTarget classify_navigation(std::string_view uri) {
  if (is_page_uri(uri)) return NavigationTarget::Page;
  std::string scheme = uri_scheme(uri);
  if (scheme == "about") {
    return uri == "about:blank" || uri == "about:srcdoc" ? NavigationTarget::Blank : NavigationTarget::Refused;
  }
  if (scheme == "blob") {
    // Only the page's own objects: blob:ombrelith://app/<id>
    return is_page_uri(uri.substr(5)) ? NavigationTarget::Download : NavigationTarget::Refused;
  }
  if (scheme == "data") return NavigationTarget::Download;
  if (scheme == "http" || scheme == "https" || scheme == "mailto") return NavigationTarget::External;
  return NavigationTarget::Refused;
}

}  // namespace ombrelith::shell
