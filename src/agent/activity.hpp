// The report and history commands: each holds the agent's lock for its store work.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "core/result.hpp"
#include "store/history.hpp"
#include "store/reports.hpp"

namespace ombrelith::agent {

// Counts the report, stores it under the current account and team with the time it stands for, and
// returns it with its id and the local time. Fails (and logs it) when the report was not stored:
// "Agent not initialized" without an agent, else the store's message.
Result<store::ActivityReport> save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                                            const std::optional<std::string>& jira_ticket);
// save_activity as of `now` on the monotonic clock.
Result<store::ActivityReport> save_activity_at(AgentSlot& slot, std::string description, std::string activity_type,
                                               const std::optional<std::string>& jira_ticket,
                                               std::chrono::steady_clock::time_point now);

// The whole seconds a report saved at `now` stands for, given the previous report of the run and
// the part of a second carried from it (both updated); `interval` is one capture interval in seconds.
std::int32_t report_seconds(std::optional<std::chrono::steady_clock::time_point>& last,
                            std::chrono::steady_clock::duration& uncounted, std::int32_t interval,
                            std::chrono::steady_clock::time_point now);
// The most recent reports of the signed-in account (20 unless `limit` says); empty without an agent; the store's
// message when it cannot be read.
Result<std::vector<store::ActivityReport>> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit);
// Today's history of the signed-in account. Fails with "Agent not initialized" without an agent,
// or with the store's text.
Result<store::DailyHistory> get_today_history(AgentSlot& slot);

}  // namespace ombrelith::agent
