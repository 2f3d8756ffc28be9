// The provider callback listener: state check, code exchange, user lookup, stored session.
#include "auth/provider_callback.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <chrono>

#include "auth/jira_link.hpp"
#include "auth/success_page.hpp"
#include "auth/user_mapping.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::auth {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The provider's error answer (RFC 6749, section 5.2), rendered without anything else of the body.
std::string provider_error(const http::Response& response) {
  std::string status = http::status_text(response.status);
  auto body = json::parse_strict(response.body);
  if (!body) return fmt::format("unexpected answer {}", status);
  auto error = string_member(*body, "error");
  if (!error) return fmt::format("unexpected answer {}", status);
  std::string text = fmt::format("{} ({})", *error, status);
  if (auto description = string_member(*body, "error_description")) text += ": " + *description;
  if (auto uri = string_member(*body, "error_uri")) text += " (see " + *uri + ")";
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
  if (const auto& type = response->content_type;
      type && !text::starts_with_ignoring_ascii_case(*type, "application/json"))
    return fail(fmt::format("unexpected content type \"{}\"", *type));
  if (response->body.empty()) return fail("empty answer");
  // The parser's own text could quote the answer, which holds tokens: say only what went wrong.
  auto body = json::parse_strict(response->body);
  if (!body || !body->is_object()) return fail("the answer is not a JSON object");
  auto access = string_member(*body, "access_token");
  auto type = string_member(*body, "token_type");
  if (!access) return fail("the answer has no access_token");
  if (!http::is_header_safe(*access)) return fail("the answer's access_token holds a line break or NUL character");
  if (!type) return fail("the answer has no token_type");
  return TokenAnswer{std::move(*access), std::move(*type), string_member(*body, "refresh_token")};
}

Result<AuthUser> fetch_provider_user(std::string_view provider, std::string_view access_token,
                                     const SignInHosts& hosts) {
  auto http = http::Client::create(kRequestTimeout);
  if (!http) return fail(std::move(http.error()));
  http::Headers headers = {{"Authorization", "Bearer " + std::string(access_token)}};
  http::Outcome response;
  if (provider == "linear") {
    headers.emplace_back("Content-Type", "application/json");
    static constexpr std::string_view kViewerQuery = R"({ "query": "{ viewer { id email name avatarUrl } }" })";
    response = http->send("POST", hosts.linear_api_url + "/graphql", headers, kViewerQuery);
  } else if (provider == "google") {
    response = http->get(hosts.google_userinfo_url, headers);
  } else {
    response = http->get(hosts.atlassian_api_url + "/me", headers);
  }
  if (!response) return fail(std::move(response.error().message));
  auto body = response->json();
  if (!body) return fail(std::move(body.error()));
  return provider_user_from(provider, *body);
}

void store_jira_sign_in_tokens(const std::string& access_token, const std::optional<std::string>& refresh_token,
                               const SignInHosts& hosts) {
  auto lookup = write_jira_link(access_token, refresh_token, hosts.atlassian_api_url);
  if (!lookup) return;
  if (lookup->failure) log::info("Auth", "Could not fetch Jira cloud_id: {}", *lookup->failure);
  if (lookup->cloud_id) log::info("Auth", "Saved Jira cloud_id: {}", *lookup->cloud_id);
  log::line("Auth", "Jira-specific tokens saved for jira compatibility");
}

CallbackAnswer handle_provider_callback(const PendingOAuth& pending, const SignInHosts& hosts,
                                        const CallbackRequest& request) {
  auto code = request.query.find("code");
  if (code == request.query.end()) return CallbackAnswer::none();

  PendingFlow flow = take_pending_oauth(pending);
  auto state = request.query.find("state");
  if (!flow.code_verifier || flow.code_verifier->empty() || !flow.provider || flow.provider->empty() ||
      !flow.csrf_state || flow.csrf_state->empty() || state == request.query.end() ||
      !same_secret(state->second, *flow.csrf_state))
    return CallbackAnswer::text("Error: Invalid OAuth state");

  auto client = build_provider_client(*flow.provider, hosts);
  if (!client) return CallbackAnswer::text("Error: " + client.error());

  auto tokens = exchange_code(*client, code->second, *flow.code_verifier);
  if (!tokens) return CallbackAnswer::text("Error: Token exchange failed: " + tokens.error());

  if (flow.link_only) {
    // A tracker link: the token goes beside the sign-in session, which stays as it is.
    auto db = store::open_local_database();
    if (!db) return CallbackAnswer::text("Error: " + db.error());
    store::write_config(*db, store::kLinearLinkTokenKey, tokens->access_token);
    log::line("Auth", "Linear linked as a task source; the sign-in session is unchanged");
    return CallbackAnswer::html(std::string(success_page()), true);
  }

  auto user = fetch_provider_user(*flow.provider, tokens->access_token, hosts);
  if (!user) return CallbackAnswer::text("Error: " + user.error());

  save_auth_session(AuthSession{std::move(*user), tokens->access_token, tokens->refresh_token, *flow.provider});
  if (*flow.provider == "jira") store_jira_sign_in_tokens(tokens->access_token, tokens->refresh_token, hosts);
  return CallbackAnswer::html(std::string(success_page()), true);
}

ListenerLines provider_listener_lines() {
  return ListenerLines{"Port 12345 busy (attempt {}), retrying...", "Could not bind port 12345 after 5 attempts",
                       "Listening for callback on 12345..."};
}

}  // namespace ombrelith::auth
