// The Jira link's keys and the site lookup.
#include "auth/jira_link.hpp"

#include "auth/user_mapping.hpp"
#include "core/json.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::auth {

http::Outcome fetch_accessible_resources(std::string_view atlassian_api_url, std::string_view access_token,
                                         std::chrono::milliseconds timeout) {
  auto client = http::Client::create(timeout);
  if (!client) return std::unexpected(http::RequestError{http::FailureKind::Other, std::move(client.error())});
  return client->get(std::string(atlassian_api_url) + "/oauth/token/accessible-resources",
                     {{"Authorization", "Bearer " + std::string(access_token)}});
}

std::optional<std::string> first_site_id(std::string_view body) {
  auto sites = json::Json::parse(body, nullptr, false);
  if (sites.is_discarded() || !sites.is_array() || sites.empty()) return std::nullopt;
  return string_member(sites.front(), "id");
}

std::optional<JiraSiteLookup> write_jira_link(std::string_view access_token,
                                              const std::optional<std::string>& refresh_token,
                                              std::string_view atlassian_api_url, std::chrono::milliseconds timeout) {
  auto db = store::open_local_database();
  if (!db) return std::nullopt;
  store::write_config(*db, "jira_access_token", access_token);
  if (refresh_token) store::write_config(*db, "jira_refresh_token", *refresh_token);

  JiraSiteLookup lookup;
  auto response = fetch_accessible_resources(atlassian_api_url, access_token, timeout);
  if (!response) {
    lookup.failure = std::move(response.error().message);
  } else if (auto id = first_site_id(response->body)) {
    store::write_config(*db, "jira_cloud_id", *id);
    lookup.cloud_id = std::move(id);
  }
  return lookup;
}

}  // namespace ombrelith::auth
