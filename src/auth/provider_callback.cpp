// The provider callback listener: state check, code exchange, user lookup, stored session.
#include "auth/provider_callback.hpp"

#include <fmt/format.h>

#include <chrono>

#include "auth/not_stored.hpp"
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

Result<void> store_linear_link(const std::string& access_token) {
  auto db = store::open_local_database_for_writing();
  if (!db) return fail(std::move(db.error()));
  return store::write_config(*db, store::kLinearLinkTokenKey, access_token);
}

// A Jira sign-in: the session and the Jira link's keys (with the site the new token reaches) in one
// transaction. The site is looked up first, so that no store lock waits on Atlassian.
Result<void> save_jira_sign_in(const AuthSession& session, const SignInHosts& hosts) {
  auto site = jira::look_up_jira_site(hosts.atlassian_api_url, session.access_token);
  if (site.failure) log::info("Auth", "Could not fetch Jira cloud_id: {}", *site.failure);
  auto saved = save_auth_session(session, [&](store::Connection& db) {
    return jira::write_jira_link_keys(db, session.access_token, session.refresh_token, site.cloud_id);
  });
  if (!saved) return saved;
  if (site.cloud_id) log::info("Auth", "Saved Jira cloud_id: {}", *site.cloud_id);
  log::line("Auth", "Jira-specific tokens saved for jira compatibility");
  return {};
}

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

oauth::CallbackAnswer handle_provider_callback(PendingOAuth& pending, const SignInHosts& hosts,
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
    auto stored = store_linear_link(tokens->access_token);
    if (!stored) {
      log::info("Auth", "Linear link not stored: {}", stored.error());
      return not_stored(pending, flow, "the Linear link", stored.error());
    }
    log::line("Auth", "Linear linked as a task source; the sign-in session is unchanged");
    return oauth::CallbackAnswer::html(std::string(success_page()), true);
  }

  auto user = fetch_provider_user(*flow.provider, tokens->access_token, hosts);
  if (!user) return oauth::CallbackAnswer::text("Error: " + user.error());

  AuthSession session{std::move(*user), tokens->access_token, tokens->refresh_token, *flow.provider};
  auto saved = *flow.provider == "jira" ? save_jira_sign_in(session, hosts) : save_auth_session(session);
  if (!saved) return not_stored(pending, flow, "the sign-in", saved.error());
  return oauth::CallbackAnswer::html(std::string(success_page()), true);
}

oauth::ListenerLines provider_listener_lines() {
  return oauth::ListenerLines{"Port 12345 busy (attempt {}), retrying...", "Could not bind port 12345 after 5 attempts",
                              "Listening for callback on 12345..."};
}

}  // namespace ombrelith::auth
