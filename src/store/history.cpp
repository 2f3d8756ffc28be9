// Today's history.
#include "store/history.hpp"

#include <unordered_map>

#include "core/json.hpp"
#include "core/local_time.hpp"
#include "store/connection.hpp"
#include "store/schema.hpp"

namespace ombrelith::store {
namespace {

// created_at is stored in UTC. A report belongs to today when the local date of that UTC time is
// today's local date: the bounds are the UTC times of today's local midnight and the next one, so
// the index on created_at finds the rows without reading the whole table. The id breaks ties
// between reports saved in the same second.
constexpr const char* kTodayColumns =
    "SELECT created_at, description, activity_type, jira_ticket_id, duration_seconds\n"
    "FROM reports\n"
    "WHERE created_at >= datetime('now', 'localtime', 'start of day', 'utc')\n"
    "  AND created_at < datetime('now', 'localtime', 'start of day', '+1 day', 'utc')\n";
constexpr const char* kViewerFilter = "  AND (user_id IS NULL OR user_id = ?1)\n";
constexpr const char* kTodayOrder = "ORDER BY created_at DESC, id DESC";

// Sums in 32-bit arithmetic, wrapping rather than overflowing.
std::int32_t add32(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

template <class Total, class Key>
void tally(std::vector<Total>& totals, std::unordered_map<std::string, std::size_t>& index, const Key& key,
           std::int32_t seconds) {
  auto [it, inserted] = index.try_emplace(key, totals.size());
  if (inserted) totals.push_back(Total{key, 0, 0});
  Total& t = totals[it->second];
  t.total_seconds = add32(t.total_seconds, seconds);
  t.count += 1;
}

}  // namespace

void to_json(json::Ordered& j, const HistoryEntry& e) {
  j = json::Ordered::object();
  j["time"] = e.time;
  j["description"] = e.description;
  j["category"] = e.category;
  j["ticket"] = json::or_null(e.ticket);
  j["duration_seconds"] = e.duration_seconds;
}

void to_json(json::Ordered& j, const CategoryTotal& t) {
  j = json::Ordered::object();
  j["category"] = t.category;
  j["total_seconds"] = t.total_seconds;
  j["count"] = t.count;
}

void to_json(json::Ordered& j, const TicketTotal& t) {
  j = json::Ordered::object();
  j["ticket"] = t.ticket;
  j["total_seconds"] = t.total_seconds;
  j["count"] = t.count;
}

void to_json(json::Ordered& j, const DailyHistory& h) {
  auto list = [](const auto& items) {
    json::Ordered a = json::Ordered::array();
    for (const auto& item : items) {
      json::Ordered one;
      to_json(one, item);
      a.push_back(std::move(one));
    }
    return a;
  };
  j = json::Ordered::object();
  j["entries"] = list(h.entries);
  j["total_seconds"] = h.total_seconds;
  j["category_breakdown"] = list(h.category_breakdown);
  j["ticket_breakdown"] = list(h.ticket_breakdown);
  j["date"] = h.date;
}

DailyHistory summarise_history(std::vector<HistoryEntry> entries, std::string date) {
  DailyHistory h;
  h.date = std::move(date);
  std::unordered_map<std::string, std::size_t> categories, tickets;
  for (const HistoryEntry& e : entries) {
    h.total_seconds = add32(h.total_seconds, e.duration_seconds);
    tally(h.category_breakdown, categories, e.category, e.duration_seconds);
    if (e.ticket) tally(h.ticket_breakdown, tickets, *e.ticket, e.duration_seconds);
  }
  h.entries = std::move(entries);
  return h;
}

Result<DailyHistory> read_today_history(const std::filesystem::path& db_path,
                                        const std::optional<std::string>& viewer) {
  auto db = Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  std::string date = local_time::today();
  auto stmt = db->prepare(std::string(kTodayColumns) + kViewerFilter + kTodayOrder);
  if (stmt) {
    if (auto bound = stmt->bind(1, viewer); !bound) return fail(std::move(bound.error()));
  } else if (!has_owner_column(*db)) {
    // A store that was never migrated (a damaged one is not): none of its reports has an owner.
    stmt = db->prepare(std::string(kTodayColumns) + kTodayOrder);
  }
  if (!stmt) return fail(std::move(stmt.error()));
  std::vector<HistoryEntry> entries;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));  // a day read in part is not today's history
    if (!*row) break;
    entries.push_back(HistoryEntry{stmt->text(0).value_or(""), stmt->text(1).value_or(""), stmt->text(2).value_or(""),
                                   stmt->text(3), stmt->integer32(4).value_or(30)});
  }
  return summarise_history(std::move(entries), std::move(date));
}

}  // namespace ombrelith::store
