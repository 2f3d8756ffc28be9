// Where the store lies: dev-agent.db in the folder Ombrelith under the user's local application-data
// folder. Only agent creation creates that folder and falls back to the working folder; every other
// opener needs the folder to exist.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "store/connection.hpp"

namespace ombrelith::store {

inline constexpr const char* kFolderName = "Ombrelith";
inline constexpr const char* kFileName = "dev-agent.db";

// The path agent creation uses: the local application-data folder, or "." when it cannot be
// determined, then Ombrelith/dev-agent.db.
std::filesystem::path agent_store_path();

// Creates the store's folder (owner-only) with any missing parents. Failures are ignored.
void create_store_folder(const std::filesystem::path& store_file);

// The store path of every opener but agent creation; fails when the local application-data folder
// cannot be determined.
Result<std::filesystem::path> local_database_path();

// A new connection to the store, for every opener but agent creation: no fallback folder, and the
// folder is not created.
Result<Connection> open_local_database();

// open_local_database for a writer: fails with the damage message, without opening, when the store
// is known to be damaged (store/damage), so that nothing is asked of anyone for a write that
// cannot happen.
Result<Connection> open_local_database_for_writing();

}  // namespace ombrelith::store
