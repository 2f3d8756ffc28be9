// The stores this process knows to be damaged, and the refusal every write to one of them gets.
//
// A store is known damaged from the quick check at agent creation (store/integrity) or from any
// statement that SQLite answers with "database disk image is malformed" or "file is not a database"
// (connection.cpp notes those). From then on every statement that would write to that file, on any
// connection of the process, fails with the damage message before it runs, so the file keeps its
// bytes; reads go on. The knowledge is about files, not about one agent or command, so it is
// process-wide, like SQLite's own: writers that open the store themselves (sign-in, the tracker
// links, the user session) meet it without being handed anything. A quick check that finds the file
// sound again (repaired or replaced) clears it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ombrelith::store {

// The message a damaged store's writes fail with: the file, what was found, and that nothing more
// is saved to it.
std::string damage_message(const std::filesystem::path& db_path, std::string_view finding);

// Records that the store at `db_path` is damaged, with `finding` (the first finding stays); whether
// that is news.
bool note_store_damage(const std::filesystem::path& db_path, std::string_view finding);

// Forgets a damage recorded for the store at `db_path`: a check found the file sound.
void forget_store_damage(const std::filesystem::path& db_path);

// The damage message of the store at `db_path`, when it is known to be damaged.
std::optional<std::string> known_store_damage(const std::filesystem::path& db_path);

// Fails with the damage message when the store at `db_path` is known to be damaged. Whatever is
// about to write to the store (a cloud-sync run before it reads, uploads and marks) asks this first.
Result<void> refuse_if_damaged(const std::filesystem::path& db_path);

}  // namespace ombrelith::store
