// The token-capture page.
#include "auth/token_capture_page.hpp"

#include <fmt/format.h>

namespace ombrelith::auth {

std::string token_capture_page(std::string_view nonce) {
  // The fragment goes on unchanged; what it means is the listener's business. The one-time value
  // comes last so that a key of the same name in the fragment cannot replace it.
  return fmt::format(R"html(<!DOCTYPE html>
<html>
<head>
<meta charset="UTF-8">
<title>Ombrelith Login</title>
</head>
<body>
<p>Processing login...</p>
<script>
(function () {{
  var fragment = window.location.hash.substring(1);
  if (fragment) {{
    window.location.replace("/token?" + fragment + "&{}={}");
  }} else {{
    var p = document.createElement("p");
    p.textContent = "Login failed - no token received";
    document.body.replaceChildren(p);
  }}
}})();
</script>
</body>
</html>
)html",
                     kFlowNonceKey, nonce);
}

}  // namespace ombrelith::auth
