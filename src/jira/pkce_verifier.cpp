// The Jira-only link's pending pair.
#include "jira/pkce_verifier.hpp"

namespace ombrelith::jira {

void JiraPkceVerifier::set(JiraPkcePair pair) {
  std::lock_guard lock(mutex_);
  pair_ = std::move(pair);
}

JiraPkcePair JiraPkceVerifier::copy() const {
  std::lock_guard lock(mutex_);
  return pair_;
}

}  // namespace ombrelith::jira
