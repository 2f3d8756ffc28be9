// The authorization-code exchange and the provider's error answer.
#include "oauth/code_exchange.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace ombrelith::oauth {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

// The provider's error answer (RFC 6749, section 5.2), rendered without anything else of the body.
std::string provider_error(const http::Response& response) {
  std::string status = http::status_text(response.status);
  auto body = http::parse_sign_in_body(response.body);
  if (!body) return fmt::format("unexpected answer {}", status);
  auto error = json::string_member(*body, "error");
  if (!error) return fmt::format("unexpected answer {}", status);
  std::string text = fmt::format("{} ({})", *error, status);
  if (auto description = json::string_member(*body, "error_description")) text += ": " + *description;
  if (auto uri = json::string_member(*body, "error_uri")) text += " (see " + *uri + ")";
  return text;
}

}  // namespace

Result<TokenAnswer> exchange_code(const OAuthClient& client, std::string_view code, std::string_view code_verifier) {
  auto http = http::Client::create(kRequestTimeout);
  if (!http) return fail(std::move(http.error()));
  http->set_follow_redirects(false);
  std::vector<std::pair<std::string, std::string>> fields = {
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"code_verifier", std::string(code_verifier)},
  };
  http::Headers headers = {{"Accept", "application/json"}};
  if (client.client_secret) {
    headers.emplace_back("Authorization", basic_authorization(client.client_id, *client.client_secret));
  } else {
    fields.emplace_back("client_id", client.client_id);
  }
  fields.emplace_back("redirect_uri", client.redirect_uri);

  auto response = http->post_form(client.token_endpoint, fields, headers);
  if (!response) return fail(std::move(response.error().message));
  if (response->status != 200) return fail(provider_error(*response));
  if (const std::optional<std::string>& type = response->content_type;
      type && !text::starts_with_ignoring_ascii_case(*type, "application/json"))
    return fail(fmt::format("unexpected content type \"{}\"", *type));
  if (response->body.empty()) return fail("empty answer");
  // The parser's own text could quote the answer, which holds tokens: say only what went wrong.
  auto body = http::parse_sign_in_body(response->body);
  if (!body || !body->is_object()) return fail("the answer is not a JSON object");
  auto access = json::string_member(*body, "access_token");
  auto type = json::string_member(*body, "token_type");
  if (!access) return fail("the answer has no access_token");
  if (!http::is_header_safe(*access)) return fail("the answer's access_token holds a line break or NUL character");
  if (!type) return fail("the answer has no token_type");
  return TokenAnswer{std::move(*access), std::move(*type), json::string_member(*body, "refresh_token")};
}

}  // namespace ombrelith::oauth
