// The authorization-code exchange with PKCE at a provider's token endpoint (RFC 6749 section 4.1.3,
// RFC 7636), and the provider's error answer put into words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "oauth/client.hpp"

namespace ombrelith::oauth {

// The token answer's members that are used.
struct TokenAnswer {
  std::string access_token;
  std::string token_type;
  std::optional<std::string> refresh_token;
};

// The authorization-code exchange: form fields grant_type, code, code_verifier, client_id (only
// without a secret), redirect_uri; HTTP Basic with a secret; redirects are not followed. Fails with
// a description of what went wrong: the provider's error answer (its error, status and
// description), the transport failure, or an answer that is not a token answer; never a token or
// the raw answer.
Result<TokenAnswer> exchange_code(const OAuthClient& client, std::string_view code, std::string_view code_verifier);

}  // namespace ombrelith::oauth
