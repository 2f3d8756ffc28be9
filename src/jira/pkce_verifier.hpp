// The Jira-only link's flow in progress: the PKCE verifier and the state of the newest
// start_jira_oauth, one value for the whole process. The link's listener copies the pair when a
// callback with a code arrives; only the next start replaces it.
#pragma once

#include <optional>
#include <string>

#include "core/guarded.hpp"

namespace ombrelith::jira {

struct JiraPkcePair {
  std::optional<std::string> verifier;
  std::optional<std::string> csrf_state;
};

using JiraPkceVerifier = Guarded<JiraPkcePair>;

}  // namespace ombrelith::jira
