// The token-capture page the hosted-backend listener answers on /callback. The backend puts the
// session's tokens in the URL fragment, which a browser never sends; the page's script sends the
// fragment back as the query of /token, with this flow's one-time value appended.
#pragma once

#include <string>
#include <string_view>

namespace ombrelith::auth {

// The query key under which the page sends the flow's one-time value back.
inline constexpr const char* kFlowNonceKey = "ombrelith_flow";

// The page for one flow. `nonce` must be base64url text (it is written into the script as is).
std::string token_capture_page(std::string_view nonce);

}  // namespace ombrelith::auth
