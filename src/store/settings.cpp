// Reading and writing the agent's settings.
#include "store/settings.hpp"

#include "store/connection.hpp"

namespace ombrelith::store {
namespace {

constexpr const char* kReadSetting = "SELECT value FROM config WHERE key = ?";
constexpr const char* kReadGpuLayers = "SELECT value FROM config WHERE key = 'gpu_layers'";
constexpr const char* kWriteSetting = "INSERT OR REPLACE INTO config (key, value) VALUES (?, ?)";

// The first row's value as text; nothing for no row, NULL, non-text or any failure.
std::optional<std::string> read_value(Connection& db, const char* sql, const char* key) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::nullopt;
  if (key != nullptr && !stmt->bind(1, std::string_view(key))) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->text(0);
}

Result<void> write_value(Connection& db, const char* key, const std::string& value) {
  auto stmt = db.prepare(kWriteSetting);
  if (!stmt) return fail(std::move(stmt.error()));
  Result<void> done = stmt->bind(1, std::string_view(key));
  if (done) done = stmt->bind(2, std::string_view(value));
  if (done) done = stmt->run();
  return done;
}

}  // namespace

StoredSettings read_settings(const std::filesystem::path& db_path) {
  StoredSettings s;
  auto db = Connection::open(db_path);
  if (!db) return s;
  s.dev_name = read_value(*db, kReadSetting, "dev_name");
  s.vision_model = read_value(*db, kReadSetting, "vision_model");
  s.gpu_layers = read_value(*db, kReadGpuLayers, nullptr);
  return s;
}

Result<void> write_settings(const std::filesystem::path& db_path, const StoredSettings& s) {
  auto db = Connection::open(db_path);
  if (!db) return fail(std::move(db.error()));
  Result<void> first;
  auto write = [&](const char* key, const std::optional<std::string>& value) {
    if (!value) return;
    if (auto done = write_value(*db, key, *value); !done && first) first = fail(std::move(done.error()));
  };
  write("dev_name", s.dev_name);
  write("vision_model", s.vision_model);
  write("gpu_layers", s.gpu_layers);
  return first;
}

}  // namespace ombrelith::store
