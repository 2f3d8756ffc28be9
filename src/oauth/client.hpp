// An OAuth 2.0 client (RFC 6749): its credentials, its authentication at the token endpoint, the scopes each provider
// is asked for, and the authorize URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelith::oauth {

// An OAuth 2.0 client for one provider. With a secret it authenticates at the token endpoint by
// HTTP Basic; without one it sends `client_id` in the form (RFC 6749, section 2.3.1).
struct OAuthClient {
  std::string provider;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string authorize_endpoint;
  std::string token_endpoint;
  std::string redirect_uri;
};

// The `Authorization` value for a client with a secret: "Basic " and base64 of the form-encoded
// id, ":" and the form-encoded secret.
std::string basic_authorization(std::string_view client_id, std::string_view secret);

// The scopes a browser flow asks for, in order ("jira", "linear"; none for others).
std::vector<std::string> provider_scopes(std::string_view provider);

// The authorize URL with the seven standard parameters: response_type, client_id, state,
// code_challenge, code_challenge_method, redirect_uri, scope (joined by blanks); form-encoded.
std::string authorize_url(const OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const std::vector<std::string>& scopes);

}  // namespace ombrelith::oauth
