// The Jira link's keys and the site lookup.
#include "jira/jira_link.hpp"

#include "core/json.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::jira {

http::Outcome fetch_accessible_resources(std::string_view atlassian_api_url, std::string_view access_token,
                                         std::chrono::milliseconds timeout) {
  auto client = http::Client::create(timeout);
  if (!client) return std::unexpected(http::RequestError{http::FailureKind::Other, std::move(client.error())});
  return client->get(std::string(atlassian_api_url) + "/oauth/token/accessible-resources",
                     {{"Authorization", "Bearer " + std::string(access_token)}});
}

std::optional<std::string> first_site_id(std::string_view body) {
  auto sites = http::parse_body(body);
  if (!sites || !sites->is_array() || sites->empty()) return std::nullopt;
  return json::string_member(sites->front(), "id");
}

JiraSiteLookup look_up_jira_site(std::string_view atlassian_api_url, std::string_view access_token,
                                 std::chrono::milliseconds timeout) {
  JiraSiteLookup lookup;
  auto response = fetch_accessible_resources(atlassian_api_url, access_token, timeout);
  if (!response)
    lookup.failure = std::move(response.error().message);
  else
    lookup.cloud_id = first_site_id(response->body);
  return lookup;
}

Result<void> write_jira_link_keys(store::Connection& db, std::string_view access_token,
                                  const std::optional<std::string>& refresh_token,
                                  const std::optional<std::string>& cloud_id) {
  std::vector<store::ConfigEntry> keys{{store::kJiraAccessTokenKey, std::string(access_token)}};
  if (refresh_token) keys.push_back({store::kJiraRefreshTokenKey, *refresh_token});
  if (cloud_id) keys.push_back({store::kJiraCloudIdKey, *cloud_id});
  return store::write_configs(db, keys);
}

Result<JiraSiteLookup> write_jira_link(std::string_view access_token, const std::optional<std::string>& refresh_token,
                                       std::string_view atlassian_api_url, std::chrono::milliseconds timeout) {
  auto db = store::open_local_database_for_writing();
  if (!db) return fail(std::move(db.error()));
  // The request comes first: no store lock is held while it waits for Atlassian.
  JiraSiteLookup lookup = look_up_jira_site(atlassian_api_url, access_token, timeout);
  auto stored =
      db->write_transaction([&] { return write_jira_link_keys(*db, access_token, refresh_token, lookup.cloud_id); });
  if (!stored) return fail(std::move(stored.error()));
  return lookup;
}

}  // namespace ombrelith::jira
