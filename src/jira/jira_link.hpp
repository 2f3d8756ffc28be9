// The Jira link's three config keys (jira_access_token, jira_refresh_token, jira_cloud_id), written
// after a Jira sign-in and by the Jira client, and the Atlassian site lookup that names the cloud id:
// GET /oauth/token/accessible-resources with the access token, which also serves the Jira client as
// its token probe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"

namespace ombrelith::jira {

inline constexpr std::chrono::milliseconds kJiraRequestTimeout = std::chrono::seconds(30);

// One GET of the site list on the Atlassian API host, with "Authorization: Bearer" and the token.
// Any status is an answer; a client that cannot be set up counts as a request not sent.
http::Outcome fetch_accessible_resources(std::string_view atlassian_api_url, std::string_view access_token,
                                         std::chrono::milliseconds timeout = kJiraRequestTimeout);

// The first site's `id`, when the body is a JSON array whose first element has a string `id`.
std::optional<std::string> first_site_id(std::string_view body);

// What the site lookup of write_jira_link came to, for callers that report it.
struct JiraSiteLookup {
  std::optional<std::string> failure;   // the transport error, when the lookup got no answer
  std::optional<std::string> cloud_id;  // the id written as jira_cloud_id
};

// Writes the access token, the refresh token when there is one, then looks the site up with the new
// access token (the status is not examined) and writes the first site's id. A failed write is
// skipped; without a site id the stored one stays. Nothing at all when the store cannot be opened:
// no write and no request.
std::optional<JiraSiteLookup> write_jira_link(std::string_view access_token,
                                              const std::optional<std::string>& refresh_token,
                                              std::string_view atlassian_api_url,
                                              std::chrono::milliseconds timeout = kJiraRequestTimeout);

}  // namespace ombrelith::jira
