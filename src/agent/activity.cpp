// Saving and listing reports, and today's history, under the agent's lock.
#include "agent/activity.hpp"

#include "core/local_time.hpp"

namespace ombrelith::agent {

Result<store::ActivityReport> save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                                            std::optional<std::string> jira_ticket) {
  std::lock_guard lock(slot.mutex);
  std::optional<std::int64_t> id;
  if (slot.agent) {
    // Counted before the store is touched: the count includes saves the store does not take.
    slot.agent->reports_sent += 1;
    auto inserted = store::insert_report(slot.agent->db_path, description, activity_type, jira_ticket,
                                         report_duration_seconds(slot.agent->config));
    if (!inserted) return fail(std::move(inserted.error()));
    id = *inserted;
  }
  return store::ActivityReport{id, local_time::now_datetime(), std::move(description), std::move(activity_type), false};
}

std::vector<store::ActivityReport> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return {};
  return store::recent_reports(slot.agent->db_path, limit.value_or(store::kDefaultLogLimit));
}

Result<store::DailyHistory> get_today_history(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return fail("Agent not initialized");
  return store::read_today_history(slot.agent->db_path);
}

}  // namespace ombrelith::agent
