// Requests to the user's Jira site.
#include "jira/site_request.hpp"

#include "core/url_encoding.hpp"
#include "jira/tokens.hpp"
#include "store/config_values.hpp"

namespace ombrelith::jira {

Result<std::string> read_cloud_id(store::Connection& db) {
  auto id = store::read_config(db, store::kJiraCloudIdKey);
  if (!id) return fail("Jira Cloud ID not found");
  return std::move(*id);
}

std::string site_url(const JiraHosts& hosts, std::string_view cloud_id, std::string_view rest_path) {
  std::string url = hosts.api_url;
  url.append("/ex/jira/").append(http::encode_path_segment(cloud_id)).append(rest_path);
  return url;
}

http::Outcome send_to_site(const JiraHosts& hosts, const std::string& url, std::string_view token,
                           const json::Json* body) {
  auto client = http::Client::create(hosts.timeout);
  if (!client) return std::unexpected(http::RequestError{http::FailureKind::Other, std::move(client.error())});
  http::Headers headers = {{"Authorization", "Bearer " + std::string(token)}};
  return body != nullptr ? client->post_json(url, *body, headers) : client->get(url, headers);
}

Result<SiteAnswer> send_to_site_refreshing(const JiraHosts& hosts, const std::string& url, std::string_view token,
                                           const json::Json* body,
                                           const std::function<void(const http::Response&)>& first_answer) {
  auto response = send_to_site(hosts, url, token, body);
  if (!response) return fail(std::move(response.error().message));
  first_answer(*response);
  if (response->status != 401) return SiteAnswer{std::move(*response), false};
  auto renewed = refresh_jira_token(hosts);
  if (!renewed) return fail(std::move(renewed.error()));
  response = send_to_site(hosts, url, *renewed, body);
  if (!response) return fail(std::move(response.error().message));
  return SiteAnswer{std::move(*response), true};
}

}  // namespace ombrelith::jira
