// The Jira-only link's flow in progress: the PKCE verifier and the state of the newest
// start_jira_oauth, one value for the whole process under one mutex. The link's listener copies the
// pair when a callback with a code arrives; only the next start replaces it. The mutex guards only
// replacing and copying, never a request.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace ombrelith::jira {

struct JiraPkcePair {
  std::optional<std::string> verifier;
  std::optional<std::string> csrf_state;
};

class JiraPkceVerifier {
 public:
  void set(JiraPkcePair pair);
  JiraPkcePair copy() const;

 private:
  mutable std::mutex mutex_;
  JiraPkcePair pair_;
};

}  // namespace ombrelith::jira
