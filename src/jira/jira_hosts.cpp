// The Jira hosts from the build's deployment settings.
#include "jira/jira_hosts.hpp"

#include "build_settings.hpp"

namespace ombrelith::jira {

JiraHosts JiraHosts::built_in() { return JiraHosts{build::kAtlassianAuthUrl, build::kAtlassianApiUrl}; }

}  // namespace ombrelith::jira
