// The Jira-only link's flow in progress: the PKCE verifier and the state of the newest
// start_jira_oauth, one value for the whole process. The link's listener copies the pair when a
// callback with a code arrives; only the next start replaces it.
#pragma once

#include <optional>
#include <string>

#include "core/flow_failure.hpp"
#include "core/guarded.hpp"

namespace ombrelith::jira {

struct JiraPkcePair {
  std::optional<std::string> verifier;
  std::optional<std::string> csrf_state;
};

// The pair, and why the flow it started ended without its tokens stored, once the link's callback
// failed that way (the page's poll reads it instead of waiting out its checks).
struct JiraPkceVerifier : Guarded<JiraPkcePair> {
  FlowFailure failure;

  // The failure of the flow of the pair held now, if it ended with one.
  std::optional<std::string> current_failure() const { return failure.of(copy().verifier); }
};

}  // namespace ombrelith::jira
