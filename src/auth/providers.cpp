// The provider table and the OAuth clients built from it.
#include "auth/providers.hpp"

#include <fmt/format.h>

#include "core/url_encoding.hpp"
#include "oauth/redirect.hpp"
#include "platform/environment.hpp"

namespace ombrelith::auth {

std::vector<ProviderConfig> provider_table(const SignInHosts& hosts) {
  return {
      {"google", hosts.google_auth_url, hosts.google_token_url, "VITE_GOOGLE_CLIENT_ID", "VITE_GOOGLE_CLIENT_SECRET"},
      {"jira", hosts.atlassian_auth_url + "/authorize", hosts.atlassian_auth_url + "/oauth/token",
       "VITE_JIRA_CLIENT_ID", "VITE_JIRA_CLIENT_SECRET"},
      {"linear", hosts.linear_url + "/oauth/authorize", hosts.linear_api_url + "/oauth/token", "VITE_LINEAR_CLIENT_ID",
       "VITE_LINEAR_CLIENT_SECRET"},
  };
}

Result<oauth::OAuthClient> build_provider_client(std::string_view provider, const SignInHosts& hosts) {
  for (const auto& row : provider_table(hosts)) {
    if (row.provider != provider) continue;
    std::string client_id = platform::get_utf8_env(row.client_id_variable).value_or("");
    std::optional<std::string> secret = platform::get_utf8_env(row.client_secret_variable);
    if (client_id.empty())
      return fail(fmt::format("Missing client ID for {}: set {} in .env.local", provider, row.client_id_variable));
    return oauth::OAuthClient{row.provider,           std::move(client_id), std::move(secret),
                              row.authorize_endpoint, row.token_endpoint,   oauth::kRedirectUri};
  }
  return fail("Unknown provider");
}

std::string host_name(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

std::string authorize_url(const oauth::OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const SignInHosts& hosts) {
  std::string url = oauth::authorize_url(client, state, code_challenge, oauth::provider_scopes(client.provider));
  if (client.provider == "jira") url += "&" + http::form_encode({{"audience", host_name(hosts.atlassian_api_url)}});
  return url;
}

}  // namespace ombrelith::auth
