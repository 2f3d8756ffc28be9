// The store's integrity check.
#include "store/integrity.hpp"

#include <sqlite3.h>

#include "core/log.hpp"
#include "store/connection.hpp"
#include "store/damage.hpp"

namespace ombrelith::store {

std::optional<std::string> find_store_damage(const std::filesystem::path& db_path) {
  auto db = Connection::open(db_path);
  if (!db) {
    log::info("Agent", "Could not check the store: {}", db.error());
    return std::nullopt;
  }
  auto checked = db->quick_check();
  if (checked) {
    forget_store_damage(db_path);
    return std::nullopt;
  }
  // The check's own findings (it ran, the store answered), or a failure that says the file itself is
  // damaged or is no database at all.
  int code = db->fault_code();
  if (code == 0 || code == SQLITE_CORRUPT || code == SQLITE_NOTADB) {
    note_store_damage(db_path, checked.error());
    return checked.error();
  }
  log::info("Agent", "Could not check the store: {}", checked.error());
  return std::nullopt;
}

}  // namespace ombrelith::store
