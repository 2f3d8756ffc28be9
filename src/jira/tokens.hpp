// The Jira link's tokens: storing a new pair (and the site it reaches), the OAuth client id and
// secret from the environment, the token the next Jira request carries (checked against Atlassian
// first), and the refresh that trades the stored refresh token for a new pair.
#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"
#include "jira/jira_hosts.hpp"

namespace ombrelith::jira {

// Writes jira_access_token, jira_refresh_token (only when given) and the first site's id as
// jira_cloud_id (only when the site lookup yields one), all in one transaction: fails with the
// store's message when they were not stored, and then none is.
Result<void> store_jira_tokens(const std::string& access_token, const std::optional<std::string>& refresh_token,
                               const JiraHosts& hosts);

// VITE_JIRA_CLIENT_ID, else "YOUR_ATLASSIAN_CLIENT_ID" (also when it is not valid UTF-8); read at
// each use.
std::string jira_client_id();

// VITE_JIRA_CLIENT_SECRET when it is set and valid UTF-8 (an empty value included); read at each use.
std::optional<std::string> jira_client_secret();

// The stored access token after a probe of the site list: the token itself when the probe succeeds
// or gets no answer, the refresh's outcome on 401, "Jira API error: {status}" otherwise;
// "Not connected to Jira" when no token is stored.
Result<std::string> get_valid_jira_token(const JiraHosts& hosts);

// POSTs the stored refresh token to the sign-in host's /oauth/token (form fields grant_type,
// refresh_token, client_id, then client_secret only when it is set; no Authorization header), and
// stores the new pair and site. Gives the new access token or the message for the page: a new pair
// the store does not take is a failure with the store's message, since the refresh token it
// replaced may be spent.
Result<std::string> refresh_jira_token(const JiraHosts& hosts);

}  // namespace ombrelith::jira
