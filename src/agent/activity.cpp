// Saving and listing reports, and today's history, under the agent's lock.
#include "agent/activity.hpp"

#include "core/local_time.hpp"
#include "core/log.hpp"

namespace ombrelith::agent {

Result<store::ActivityReport> save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                                            const std::optional<std::string>& jira_ticket) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) {
    log::info("Agent", "Report not saved: Agent not initialized");
    return fail("Agent not initialized");
  }
  // Counted before the store is touched: the count includes saves the store does not take.
  slot.agent->reports_sent += 1;
  if (slot.agent->store_damage) {
    log::info("Agent", "Report not saved: the store is damaged");
    return fail(*slot.agent->store_damage);
  }
  auto id = store::insert_report(slot.agent->db_path, description, activity_type, jira_ticket,
                                 report_duration_seconds(slot.agent->config));
  if (!id) {
    log::info("Agent", "Report not saved: {}", id.error());
    return fail(std::move(id.error()));
  }
  return store::ActivityReport{*id, local_time::now_datetime(), std::move(description), std::move(activity_type),
                               false};
}

Result<std::vector<store::ActivityReport>> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return std::vector<store::ActivityReport>{};
  return store::recent_reports(slot.agent->db_path, limit.value_or(store::kDefaultLogLimit));
}

Result<store::DailyHistory> get_today_history(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return fail("Agent not initialized");
  return store::read_today_history(slot.agent->db_path);
}

}  // namespace ombrelith::agent
