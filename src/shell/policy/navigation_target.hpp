// Where an address the web view is asked to open belongs: only the embedded page is shown; other
// web and mail addresses go to the system browser; files the page generates itself (blob: and data:
// addresses, such as the PDF export) become downloads; everything else is dropped.
#pragma once

#include <string>
#include <string_view>

namespace ombrelith::shell {

enum class NavigationTarget {
  Page,      // the embedded page: shown in the view
  Blank,     // about:blank or about:srcdoc frames the page creates: shown
  Download,  // a file the page made (blob:/data:): saved as a download
  External,  // http, https or mailto: handed to the system browser
  Refused,   // anything else (file:, custom handlers, ...): dropped
};

NavigationTarget classify_navigation(std::string_view uri);

// The address's scheme in ASCII lower case; empty when it has none.
std::string uri_scheme(std::string_view uri);

}  // namespace ombrelith::shell
