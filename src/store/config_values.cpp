// Reading and writing single config values.
#include "store/config_values.hpp"

namespace ombrelith::store {

std::optional<std::string> read_config(Connection& db, std::string_view key) {
  auto stmt = db.prepare("SELECT value FROM config WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

void write_config(Connection& db, std::string_view key, std::string_view value) {
  auto stmt = db.prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
  if (stmt && stmt->bind(1, key) && stmt->bind(2, value)) (void)stmt->run();
}

}  // namespace ombrelith::store
