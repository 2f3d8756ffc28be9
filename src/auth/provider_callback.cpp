// The provider callback listener: state check, code exchange, user lookup, stored session.
#include "auth/provider_callback.hpp"

#include <fmt/format.h>

#include <chrono>

#include "auth/success_page.hpp"
#include "auth/user_mapping.hpp"
#include "core/constant_time.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "jira/jira_link.hpp"
#include "oauth/code_exchange.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::auth {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};

}  // namespace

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
  auto lookup = jira::write_jira_link(access_token, refresh_token, hosts.atlassian_api_url);
  if (!lookup) return;
  if (lookup->failure) log::info("Auth", "Could not fetch Jira cloud_id: {}", *lookup->failure);
  if (lookup->cloud_id) log::info("Auth", "Saved Jira cloud_id: {}", *lookup->cloud_id);
  log::line("Auth", "Jira-specific tokens saved for jira compatibility");
}

oauth::CallbackAnswer handle_provider_callback(const PendingOAuth& pending, const SignInHosts& hosts,
                                               const oauth::CallbackRequest& request) {
  auto code = request.query.find("code");
  if (code == request.query.end()) return oauth::CallbackAnswer::none();

  PendingFlow flow = copy_pending_oauth(pending);
  auto state = request.query.find("state");
  if (!flow.code_verifier || flow.code_verifier->empty() || !flow.provider || flow.provider->empty() ||
      !flow.csrf_state || flow.csrf_state->empty() || state == request.query.end() ||
      !equals_constant_time(state->second, *flow.csrf_state))
    return oauth::CallbackAnswer::text("Error: Invalid OAuth state");

  auto client = build_provider_client(*flow.provider, hosts);
  if (!client) return oauth::CallbackAnswer::text("Error: " + client.error());

  auto tokens = oauth::exchange_code(*client, code->second, *flow.code_verifier);
  if (!tokens) return oauth::CallbackAnswer::text("Error: Token exchange failed: " + tokens.error());

  if (flow.link_only) {
    // A tracker link: the token goes beside the sign-in session, which stays as it is.
    auto db = store::open_local_database();
    if (!db) return oauth::CallbackAnswer::text("Error: " + db.error());
    store::write_config(*db, store::kLinearLinkTokenKey, tokens->access_token);
    log::line("Auth", "Linear linked as a task source; the sign-in session is unchanged");
    return oauth::CallbackAnswer::html(std::string(success_page()), true);
  }

  auto user = fetch_provider_user(*flow.provider, tokens->access_token, hosts);
  if (!user) return oauth::CallbackAnswer::text("Error: " + user.error());

  save_auth_session(AuthSession{std::move(*user), tokens->access_token, tokens->refresh_token, *flow.provider});
  if (*flow.provider == "jira") store_jira_sign_in_tokens(tokens->access_token, tokens->refresh_token, hosts);
  return oauth::CallbackAnswer::html(std::string(success_page()), true);
}

oauth::ListenerLines provider_listener_lines() {
  return oauth::ListenerLines{"Port 12345 busy (attempt {}), retrying...", "Could not bind port 12345 after 5 attempts",
                              "Listening for callback on 12345..."};
}

}  // namespace ombrelith::auth
