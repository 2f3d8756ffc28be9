// The store path rule.
#include "store/location.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "store/damage.hpp"

namespace ombrelith::store {

std::filesystem::path agent_store_path() {
  std::filesystem::path base = platform::local_app_data_dir().value_or(std::filesystem::path("."));
  return base / kFolderName / kFileName;
}

void create_store_folder(const std::filesystem::path& store_file) {
  platform::create_private_directories(store_file.parent_path());
}

Result<std::filesystem::path> local_database_path() {
  auto base = platform::local_app_data_dir();
  if (!base) return fail("Could not determine the local application data folder");
  return *base / kFolderName / kFileName;
}

Result<Connection> open_local_database() {
  auto path = local_database_path();
  if (!path) return fail(std::move(path.error()));
  return Connection::open(*path);
}

Result<Connection> open_local_database_for_writing() {
  auto path = local_database_path();
  if (!path) return fail(std::move(path.error()));
  if (auto refused = refuse_if_damaged(*path); !refused) return fail(std::move(refused.error()));
  return Connection::open(*path);
}

}  // namespace ombrelith::store
