// The OAuth provider table (Google, Jira, Linear), the client each row yields with its credentials
// read afresh from the environment, the scopes each provider is asked for, and the authorize URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"

namespace ombrelith::auth {

struct ProviderConfig {
  std::string provider;
  std::string authorize_endpoint;
  std::string token_endpoint;
  std::string client_id_variable;
  std::string client_secret_variable;
};

// The three rows: "google", "jira", "linear".
std::vector<ProviderConfig> provider_table(const SignInHosts& hosts);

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

// "Unknown provider" for a name not in the table; "Missing client ID for {}" when the id variable is
// unset, empty or not UTF-8. A secret variable that is unset or not UTF-8 means no secret; a set
// but empty one is the empty secret.
Result<OAuthClient> build_provider_client(std::string_view provider, const SignInHosts& hosts);

// The `Authorization` value for a client with a secret: "Basic " and base64 of the form-encoded
// id, ":" and the form-encoded secret.
std::string basic_authorization(std::string_view client_id, std::string_view secret);

// The scopes start_auth asks for, in order ("jira", "linear"; none for others).
std::vector<std::string> provider_scopes(std::string_view provider);

// The host name of a URL ("api.atlassian.com" for "https://api.atlassian.com/x").
std::string host_name(std::string_view url);

// The authorize URL with the seven standard parameters: response_type, client_id, state,
// code_challenge, code_challenge_method, redirect_uri, scope (joined by blanks); form-encoded.
std::string authorize_url(const OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const std::vector<std::string>& scopes);

// The sign-in's authorize URL: response_type, client_id, state, code_challenge, code_challenge_method,
// redirect_uri, scope (joined by blanks), then `audience` for Jira; form-encoded.
std::string authorize_url(const OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const SignInHosts& hosts);

}  // namespace ombrelith::auth
