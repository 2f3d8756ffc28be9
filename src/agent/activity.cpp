// Saving and listing reports, and today's history, under the agent's lock.
#include "agent/activity.hpp"

#include <algorithm>

#include "core/local_time.hpp"
#include "core/log.hpp"
#include "store/connection.hpp"
#include "sync/account.hpp"

namespace ombrelith::agent {
namespace {

// Whose reports are being recorded and shown now; nobody's when the store cannot be read.
store::ReportOwner current_owner(const std::filesystem::path& db_path) {
  auto db = store::Connection::open(db_path);
  if (!db) return {};
  return sync::current_owner(*db);
}

}  // namespace

std::int32_t report_seconds(std::optional<std::chrono::steady_clock::time_point>& last,
                            std::chrono::steady_clock::duration& uncounted, std::int32_t interval,
                            std::chrono::steady_clock::time_point now) {
  using std::chrono::seconds;
  const std::chrono::steady_clock::duration whole_interval = seconds(interval);
  std::chrono::steady_clock::duration span = whole_interval;
  if (last) {
    // Time not passed (a clock that went back) counts nothing; a gap longer than an interval (a
    // pause, a slow model) counts one interval, as a capture stands for no more.
    span = std::clamp<std::chrono::steady_clock::duration>(now - *last + uncounted, {}, whole_interval);
  }
  auto counted = std::chrono::round<seconds>(span);
  uncounted = last ? span - counted : std::chrono::steady_clock::duration{};
  last = now;
  return static_cast<std::int32_t>(counted.count());
}

Result<store::ActivityReport> save_activity(AgentSlot& slot, std::string description, std::string activity_type,
                                            const std::optional<std::string>& jira_ticket) {
  return save_activity_at(slot, std::move(description), std::move(activity_type), jira_ticket,
                          std::chrono::steady_clock::now());
}

Result<store::ActivityReport> save_activity_at(AgentSlot& slot, std::string description, std::string activity_type,
                                               const std::optional<std::string>& jira_ticket,
                                               std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) {
    log::info("Agent", "Report not saved: Agent not initialized");
    return fail("Agent not initialized");
  }
  OmbrelithAgent& agent = *slot.agent;
  // Counted before the store is touched: the count includes saves the store does not take.
  agent.reports_sent += 1;
  if (agent.store_damage) {
    log::info("Agent", "Report not saved: the store is damaged");
    return fail(*agent.store_damage);
  }
  // The run's clock moves on only when the report is stored: a refused save's time goes to the next.
  auto last = agent.last_report_at;
  auto uncounted = agent.uncounted;
  std::int32_t seconds = report_seconds(last, uncounted, report_duration_seconds(agent.config), now);
  auto id = store::insert_report(agent.db_path, description, activity_type, jira_ticket, seconds,
                                 current_owner(agent.db_path));
  if (!id) {
    log::info("Agent", "Report not saved: {}", id.error());
    return fail(std::move(id.error()));
  }
  agent.last_report_at = last;
  agent.uncounted = uncounted;
  return store::ActivityReport{*id, local_time::now_datetime(), std::move(description), std::move(activity_type),
                               false};
}

Result<std::vector<store::ActivityReport>> get_activity_log(AgentSlot& slot, std::optional<std::uint32_t> limit) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return std::vector<store::ActivityReport>{};
  return store::recent_reports(slot.agent->db_path, limit.value_or(store::kDefaultLogLimit),
                               current_owner(slot.agent->db_path).user_id);
}

Result<store::DailyHistory> get_today_history(AgentSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.agent) return fail("Agent not initialized");
  return store::read_today_history(slot.agent->db_path, current_owner(slot.agent->db_path).user_id);
}

}  // namespace ombrelith::agent
