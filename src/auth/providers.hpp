// The sign-in's OAuth provider table (Google, Jira, Linear), the client each row yields with its
// credentials read afresh from the environment, and the sign-in's authorize URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/sign_in_hosts.hpp"
#include "core/result.hpp"
#include "oauth/client.hpp"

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

// "Unknown provider" for a name not in the table; "Missing client ID for {}: set {} in .env.local"
// (the provider, its id variable) when the id variable is unset, empty or not UTF-8. A secret variable that is unset or
// not UTF-8 means no secret; a set but empty one is the empty secret.
Result<oauth::OAuthClient> build_provider_client(std::string_view provider, const SignInHosts& hosts);

// The host name of a URL ("api.atlassian.com" for "https://api.atlassian.com/x").
std::string host_name(std::string_view url);

// The sign-in's authorize URL: response_type, client_id, state, code_challenge, code_challenge_method,
// redirect_uri, scope (joined by blanks), then `audience` for Jira; form-encoded.
std::string authorize_url(const oauth::OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const SignInHosts& hosts);

}  // namespace ombrelith::auth
