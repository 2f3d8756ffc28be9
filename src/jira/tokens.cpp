// The Jira link's tokens: probe, refresh and storage.
#include "jira/tokens.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "jira/jira_link.hpp"
#include "platform/environment.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::jira {

Result<void> store_jira_tokens(const std::string& access_token, const std::optional<std::string>& refresh_token,
                               const JiraHosts& hosts) {
  auto stored = write_jira_link(access_token, refresh_token, hosts.api_url, hosts.timeout);
  if (!stored) return fail(std::move(stored.error()));
  return {};
}

std::string jira_client_id() {
  return platform::get_utf8_env("VITE_JIRA_CLIENT_ID").value_or("YOUR_ATLASSIAN_CLIENT_ID");
}

std::optional<std::string> jira_client_secret() { return platform::get_utf8_env("VITE_JIRA_CLIENT_SECRET"); }

Result<std::string> get_valid_jira_token(const JiraHosts& hosts) {
  std::optional<std::string> token;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    token = store::read_config(*db, store::kJiraAccessTokenKey);
  }
  if (!token) return fail("Not connected to Jira");

  auto probe = fetch_accessible_resources(hosts.api_url, *token, hosts.timeout);
  if (!probe) {
    log::info("Jira", "Network check failed: {}, using cached token", probe.error().message);
    return std::move(*token);
  }
  if (probe->status == 401) {
    log::line("Jira", "Access token expired, attempting refresh...");
    return refresh_jira_token(hosts);
  }
  if (probe->success()) return std::move(*token);
  return fail(fmt::format("Jira API error: {}", http::status_text(probe->status)));
}

Result<std::string> refresh_jira_token(const JiraHosts& hosts) {
  std::optional<std::string> refresh_token;
  {
    auto db = store::open_local_database();
    if (!db) return fail(std::move(db.error()));
    refresh_token = store::read_config(*db, store::kJiraRefreshTokenKey);
  }
  if (!refresh_token) return fail("No refresh token found. Please reconnect to Jira.");

  std::vector<std::pair<std::string, std::string>> form = {
      {"grant_type", "refresh_token"},
      {"refresh_token", std::move(*refresh_token)},
      {"client_id", jira_client_id()},
  };
  if (auto secret = jira_client_secret()) form.emplace_back("client_secret", std::move(*secret));

  auto client = http::Client::create(hosts.timeout);
  if (!client) return fail(fmt::format("Failed to refresh token: {}", client.error()));
  auto response = client->post_form(hosts.auth_url + "/oauth/token", form);
  if (!response) return fail(fmt::format("Failed to refresh token: {}", response.error().message));
  if (!response->success()) {
    std::string status = http::status_text(response->status);
    log::info("Jira", "Token refresh failed: {} - {}", status, response->body);
    return fail(fmt::format("Token refresh failed ({}). Please reconnect to Jira.", status));
  }

  auto answer = response->json();
  if (!answer) return fail(std::move(answer.error()));
  auto access = json::string_member(*answer, "access_token");
  // A token that cannot go into a header is no usable token.
  if (!access || !http::is_header_safe(*access)) return fail("No access_token in refresh response");
  if (auto stored = store_jira_tokens(*access, json::string_member(*answer, "refresh_token"), hosts); !stored) {
    log::info("Jira", "Refreshed token not stored: {}", stored.error());
    return fail(std::move(stored.error()));
  }
  log::line("Jira", "Token refreshed successfully");
  return std::move(*access);
}

}  // namespace ombrelith::jira
