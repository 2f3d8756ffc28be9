// The report and history commands: each holds the agent's lock for its store work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "core/result.hpp"
#include "store/history.hpp"
#include "store/reports.hpp"

namespace ombrelith::agent {

// Counts the report, stores it and returns it with its id and the local time. Fails (and logs it)
// when the report was not stored: "Agent not initialized" without an agent, else the store's message.
Result<store::ActivityReport> save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                                            const std::optional<std::string>& jira_ticket);
// The most recent reports (20 unless `limit` says); empty without an agent; the store's message when
// it cannot be read.
Result<std::vector<store::ActivityReport>> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit);
// Fails with "Agent not initialized" without an agent, or with the store's text.
Result<store::DailyHistory> get_today_history(AgentSlot& slot);

}  // namespace ombrelith::agent
