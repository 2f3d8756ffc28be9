// Reading and writing single config values.
#include "store/config_values.hpp"

namespace ombrelith::store {

std::optional<std::string> read_config(Connection& db, ConfigKey key) {
  auto stmt = db.prepare("SELECT value FROM config WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key.name)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

Result<void> write_config(Connection& db, ConfigKey key, std::string_view value) {
  auto stmt = db.prepare("INSERT OR REPLACE INTO config (key, value) VALUES (?1, ?2)");
  if (!stmt) return fail(std::move(stmt.error()));
  Result<void> done = stmt->bind(1, key.name);
  if (done) done = stmt->bind(2, value);
  if (done) done = stmt->run();
  return done;
}

Result<void> write_configs(Connection& db, const std::vector<ConfigEntry>& entries) {
  for (const auto& entry : entries)
    if (auto written = write_config(db, entry.key, entry.value); !written) return written;
  return {};
}

Result<void> delete_config(Connection& db, ConfigKey key) {
  auto stmt = db.prepare("DELETE FROM config WHERE key = ?1");
  if (!stmt) return fail(std::move(stmt.error()));
  if (auto bound = stmt->bind(1, key.name); !bound) return bound;
  return stmt->run();
}

}  // namespace ombrelith::store
