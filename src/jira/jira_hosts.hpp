// Where the Jira client sends its requests: the Atlassian sign-in host (OAuth authorisation and
// tokens) and the Atlassian API host (site list, REST API), with the total time-out of each request.
// The product always uses the build's deployment settings and 30 seconds; they travel as a value so
// that a test can point them at fixtures and shorten the wait.
#pragma once

#include <chrono>
#include <string>

namespace ombrelith::jira {

struct JiraHosts {
  std::string auth_url;  // /authorize, /oauth/token
  std::string api_url;   // /oauth/token/accessible-resources, /ex/jira/{cloud id}/rest/api/3/...
  std::chrono::milliseconds timeout = std::chrono::seconds(30);

  static JiraHosts built_in();
};

}  // namespace ombrelith::jira
