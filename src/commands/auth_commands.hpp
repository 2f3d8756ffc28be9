// The sign-in command adapters: the browser sign-in and the Linear link get the pending flow and the
// callback listener, every flow the build's hosts, and sign-out the model server the agent holds;
// the browser flows' failures for the page's polls.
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
// Sign-out: the stored sign-in is cleared, then the model server that this agent started or took
// over, if it still holds one, is ended (a Start cancelled during its health wait leaves it
// running with nothing to serve). A server the agent does not hold is left alone; a failed
// sign-out changes nothing.
Result<void> logout(App& app);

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
