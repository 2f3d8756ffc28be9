// The store's integrity check at agent creation: SQLite's quick check, telling a damaged file from
// one that merely could not be checked (busy, say). What it finds is made known to every writer of
// the process (store/damage).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ombrelith::store {

// What the quick check found wrong with the store at `db_path`, or nothing when the file is sound,
// does not exist yet, or could not be checked for a reason other than damage (the reason is logged).
// A damaged store is recorded as damaged, and a sound one as no longer damaged; one that could not
// be checked stays as it was known.
std::optional<std::string> find_store_damage(const std::filesystem::path& db_path);

}  // namespace ombrelith::store
