// OAuth clients: credentials, client authentication, scopes and the authorize URL.
#include "oauth/client.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "core/base64.hpp"
#include "core/url_encoding.hpp"

namespace ombrelith::oauth {

std::string basic_authorization(std::string_view client_id, std::string_view secret) {
  std::string pair = http::form_encode_value(client_id) + ":" + http::form_encode_value(secret);
  return "Basic " + base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

std::vector<std::string> provider_scopes(std::string_view provider) {
  if (provider == "jira") return {"read:jira-work", "read:jira-user", "offline_access", "read:me"};
  if (provider == "linear") return {"read", "issues:create"};
  return {};
}

std::string authorize_url(const OAuthClient& client, std::string_view state, std::string_view code_challenge,
                          const std::vector<std::string>& scopes) {
  std::string scope;
  for (const auto& s : scopes) {
    if (!scope.empty()) scope.push_back(' ');
    scope += s;
  }
  std::vector<std::pair<std::string, std::string>> params = {
      {"response_type", "code"},
      {"client_id", client.client_id},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"redirect_uri", client.redirect_uri},
      {"scope", scope},
  };
  std::string url = client.authorize_endpoint;
  url.push_back(url.find('?') == std::string::npos ? '?' : '&');
  return url + http::form_encode(params);
}

}  // namespace ombrelith::oauth
