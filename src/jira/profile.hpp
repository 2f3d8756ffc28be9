// The Jira user's profile: name, 48 by 48 avatar and e-mail from /rest/api/3/myself, with one
// refresh and one repeat after a 401; the name becomes the stored developer name (dev_name).
#pragma once

#include <string>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "jira/jira_hosts.hpp"
#include "store/connection.hpp"

namespace ombrelith::jira {

struct JiraProfile {
  std::string display_name;
  std::string avatar_url;
  std::string email;

  bool operator==(const JiraProfile&) const = default;
};

void to_json(json::Ordered& j, const JiraProfile& profile);

// displayName (else "Unknown"), avatarUrls."48x48" and emailAddress (else empty), each counted only
// as a string; writes the display name as dev_name on `db` (a failure is ignored). Never fails.
JiraProfile parse_jira_profile(const json::Json& answer, store::Connection& db);

// Command.
Result<JiraProfile> fetch_jira_profile(const JiraHosts& hosts);

}  // namespace ombrelith::jira
