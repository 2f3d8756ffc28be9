// The Jira profile.
#include "jira/profile.hpp"

#include <fmt/format.h>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "jira/site_request.hpp"
#include "jira/tokens.hpp"
#include "store/config_values.hpp"
#include "store/location.hpp"

namespace ombrelith::jira {

void to_json(json::Ordered& j, const JiraProfile& profile) {
  j = json::Ordered{
      {"display_name", profile.display_name}, {"avatar_url", profile.avatar_url}, {"email", profile.email}};
}

JiraProfile parse_jira_profile(const json::Json& answer, store::Connection& db) {
  JiraProfile profile{json::string_member(answer, "displayName").value_or("Unknown"), "",
                      json::string_member(answer, "emailAddress").value_or("")};
  if (answer.is_object()) {
    if (auto avatars = answer.find("avatarUrls"); avatars != answer.end())
      profile.avatar_url = json::string_member(*avatars, "48x48").value_or("");
  }
  // The profile is the answer; the name is kept as the developer's name when the store takes it.
  if (auto stored = store::write_config(db, store::kDevNameKey, profile.display_name); !stored)
    log::info("Jira", "Display name not stored: {}", stored.error());
  return profile;
}

Result<JiraProfile> fetch_jira_profile(const JiraHosts& hosts) {
  auto token = get_valid_jira_token(hosts);
  if (!token) return fail(std::move(token.error()));
  auto db = store::open_local_database();
  if (!db) return fail(std::move(db.error()));
  auto cloud_id = read_cloud_id(*db);
  if (!cloud_id) return fail(std::move(cloud_id.error()));
  std::string url = site_url(hosts, *cloud_id, "/rest/api/3/myself");

  auto sent = send_to_site_refreshing(hosts, url, *token, nullptr, [](const http::Response& first) {
    if (first.status == 401) log::line("Jira", "Profile fetch got 401, refreshing token...");
  });
  if (!sent) return fail(std::move(sent.error()));
  if (!sent->response.success())
    return fail(fmt::format("Failed to fetch profile{}: {}", sent->refreshed ? " after refresh" : "",
                            http::status_text(sent->response.status)));

  auto answer = sent->response.json();
  if (!answer) return fail(std::move(answer.error()));
  return parse_jira_profile(*answer, *db);
}

}  // namespace ombrelith::jira
