// The Jira link's three config keys (jira_access_token, jira_refresh_token, jira_cloud_id), written
// after a Jira sign-in, by the Jira-only link and by the Jira client's token refresh, and the
// Atlassian site lookup that names the cloud id: GET /oauth/token/accessible-resources with the
// access token, which also serves the Jira client as its token probe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/result.hpp"
#include "store/connection.hpp"

namespace ombrelith::jira {

inline constexpr std::chrono::milliseconds kJiraRequestTimeout = std::chrono::seconds(30);

// One GET of the site list on the Atlassian API host, with "Authorization: Bearer" and the token.
// Any status is an answer; a client that cannot be set up counts as a request not sent.
http::Outcome fetch_accessible_resources(std::string_view atlassian_api_url, std::string_view access_token,
                                         std::chrono::milliseconds timeout = kJiraRequestTimeout);

// The first site's `id`, when the body is a JSON array whose first element has a string `id`.
std::optional<std::string> first_site_id(std::string_view body);

// What a site lookup came to, for callers that report it.
struct JiraSiteLookup {
  std::optional<std::string> failure;   // the transport error, when the lookup got no answer
  std::optional<std::string> cloud_id;  // the first site's id (the status is not examined)
};

// The site lookup with a new access token.
JiraSiteLookup look_up_jira_site(std::string_view atlassian_api_url, std::string_view access_token,
                                 std::chrono::milliseconds timeout = kJiraRequestTimeout);

// Writes the link's keys on `db`, inside the caller's write transaction: the access token, the
// refresh token when there is one, the cloud id when there is one (without one the stored one
// stays). The store's message when one is not stored.
Result<void> write_jira_link_keys(store::Connection& db, std::string_view access_token,
                                  const std::optional<std::string>& refresh_token,
                                  const std::optional<std::string>& cloud_id);

// Looks the site up, then writes the keys in one transaction: all of them, or, failing with the
// store's message, none. A store that cannot be opened or is known to be damaged fails first,
// with no request sent.
Result<JiraSiteLookup> write_jira_link(std::string_view access_token, const std::optional<std::string>& refresh_token,
                                       std::string_view atlassian_api_url,
                                       std::chrono::milliseconds timeout = kJiraRequestTimeout);

}  // namespace ombrelith::jira
