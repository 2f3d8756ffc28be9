// The store's schema: the config and reports tables, the two column migrations, the index on
// created_at and the one on unsynced rows, run in that order each time an agent is created.
#pragma once

#include <filesystem>

namespace ombrelith::store {

// Runs the schema batch and the migrations on the store at `db_path`; failures are ignored.
void prepare_store(const std::filesystem::path& db_path);

}  // namespace ombrelith::store
