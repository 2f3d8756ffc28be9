// Today's history: today's reports, newest first, with the day's totals by category and by ticket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <filesystem>
#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::store {

struct HistoryEntry {
  std::string time;  // created_at as stored (UTC)
  std::string description;
  std::string category;
  std::optional<std::string> ticket;
  std::int32_t duration_seconds = 30;
};

struct CategoryTotal {
  std::string category;
  std::int32_t total_seconds = 0;
  std::int32_t count = 0;
};

struct TicketTotal {
  std::string ticket;
  std::int32_t total_seconds = 0;
  std::int32_t count = 0;
};

struct DailyHistory {
  std::vector<HistoryEntry> entries;
  std::int32_t total_seconds = 0;
  std::vector<CategoryTotal> category_breakdown;
  std::vector<TicketTotal> ticket_breakdown;
  std::string date;  // today's local date, YYYY-MM-DD
};

void to_json(json::Ordered& j, const HistoryEntry& e);
void to_json(json::Ordered& j, const CategoryTotal& t);
void to_json(json::Ordered& j, const TicketTotal& t);
void to_json(json::Ordered& j, const DailyHistory& h);

// Totals over entries, in the order each category and ticket first appears.
DailyHistory summarise_history(std::vector<HistoryEntry> entries, std::string date);

// Today's reports of the viewer's account (and reports without an account) from the store at
// `db_path`, with their totals; the store's text on failure.
Result<DailyHistory> read_today_history(const std::filesystem::path& db_path,
                                        const std::optional<std::string>& viewer = std::nullopt);

}  // namespace ombrelith::store
