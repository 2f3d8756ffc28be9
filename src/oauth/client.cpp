// OAuth clients: credentials, client authentication, scopes and the authorize URL.
#include "oauth/client.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "core/base64.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "platform/environment.hpp"

namespace ombrelith::oauth {
namespace {

std::string form_value(std::string_view text) {
  // form_encode gives "=value" for an empty name; keep what follows the "=".
  return http::form_encode({{"", std::string(text)}}).substr(1);
}

}  // namespace

std::optional<std::string> unicode_env(const std::string& name) {
  auto value = platform::get_env(name);
  if (!value || text::lossy_utf8(*value) != *value) return std::nullopt;
  return value;
}

std::string basic_authorization(std::string_view client_id, std::string_view secret) {
  std::string pair = form_value(client_id) + ":" + form_value(secret);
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
