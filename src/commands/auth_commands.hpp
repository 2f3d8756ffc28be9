// The sign-in command adapters: the browser sign-in and the Linear link get the pending flow and the
// callback listener, and every flow the build's hosts; the browser flows' failures for the page's
// polls.
#pragma once

#include <optional>
#include <string>

#include "auth/session.hpp"
#include "commands/app.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::commands {

Result<std::string> start_auth(App& app, const std::string& provider);
Result<std::string> start_linear_link(App& app);
Result<auth::AuthSession> login_with_code(const std::string& code);

// Why the newest browser flows ended without their result stored (the store's message), or null
// while they have not: `signIn` for start_auth and start_linear_link, `jiraLink` for
// start_jira_oauth. A new start of a flow clears its entry.
struct FlowFailures {
  std::optional<std::string> sign_in;
  std::optional<std::string> jira_link;
};
void to_json(json::Ordered& j, const FlowFailures& failures);
FlowFailures get_flow_failures(App& app);

}  // namespace ombrelith::commands
