// Activity reports in the store: inserting one capture's result and reading the most recent ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::store {

inline constexpr std::uint32_t kDefaultLogLimit = 20;

struct ActivityReport {
  std::optional<std::int64_t> id;  // null when the report is not in the store
  std::string timestamp;
  std::string description;
  std::string activity_type;
  bool synced = false;
};

void to_json(json::Ordered& j, const ActivityReport& report);

// Whose a report is: the account it was recorded under and the team that was active then. A report
// without an account (recorded while nobody was signed in, or before reports kept one) belongs to
// whoever syncs next.
struct ReportOwner {
  std::optional<std::string> user_id;
  std::optional<std::string> team_id;
};

// Inserts a report (synced 0, the store's time, the seconds of work it stands for, its owner); its
// id, or the store's error text when the store cannot be opened or does not take it.
Result<std::int64_t> insert_report(const std::filesystem::path& db_path, const std::string& description,
                                   const std::string& activity_type, const std::optional<std::string>& jira_ticket,
                                   std::int32_t duration_seconds, const ReportOwner& owner = {});

// At most `limit` reports of the viewer's account (and reports without an account), highest id
// first; rows whose texts cannot be read are left out. Fails with the store's message when the store
// cannot be read.
Result<std::vector<ActivityReport>> recent_reports(const std::filesystem::path& db_path, std::uint32_t limit,
                                                   const std::optional<std::string>& viewer = std::nullopt);

}  // namespace ombrelith::store
