// Requests to the user's Jira site through the Atlassian API host: the site's cloud id from the
// store, the REST address under /ex/jira/{cloud id}, and one request carrying the access token.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "jira/jira_hosts.hpp"
#include "store/connection.hpp"

namespace ombrelith::jira {

// jira_cloud_id; "Jira Cloud ID not found" when it is missing or cannot be read.
Result<std::string> read_cloud_id(store::Connection& db);

// The API host, "/ex/jira/", the cloud id as one percent-encoded path segment (it comes from an
// outside answer and must never change the path), then `rest_path`.
std::string site_url(const JiraHosts& hosts, std::string_view cloud_id, std::string_view rest_path);

// GET `url`, or POST `body` as JSON when there is one, with "Authorization: Bearer" and the token.
http::Outcome send_to_site(const JiraHosts& hosts, const std::string& url, std::string_view token,
                           const json::Json* body = nullptr);

// A site answer, and whether it came after a token refresh.
struct SiteAnswer {
  http::Response response;
  bool refreshed = false;
};

// send_to_site; on 401, the Jira token refreshed and the request sent once more with the new one.
// `first_answer` sees the first answer before any refresh. Fails with the transport's error text or
// the refresh's; any status comes back as an answer.
Result<SiteAnswer> send_to_site_refreshing(const JiraHosts& hosts, const std::string& url, std::string_view token,
                                           const json::Json* body,
                                           const std::function<void(const http::Response&)>& first_answer);

}  // namespace ombrelith::jira
