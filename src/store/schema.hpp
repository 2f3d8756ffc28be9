// The store's schema: the config and reports tables, the column migrations, the index on
// created_at and the one on unsynced rows, the pending uploads, run each time an agent is created.
#pragma once

#include <filesystem>

#include "store/connection.hpp"

namespace ombrelith::store {

// Runs the schema batch and the migrations on the store at `db_path`; failures are ignored.
void prepare_store(const std::filesystem::path& db_path);

// Whether the reports table has the owner columns (a store that was never migrated has not); false
// when it cannot be told.
bool has_owner_column(Connection& db);

}  // namespace ombrelith::store
