// The agent's settings in the config table: dev_name, vision_model and gpu_layers, each a text
// value under its key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace ombrelith::store {

// The stored values as text; a key that is missing, NULL or not text is absent.
struct StoredSettings {
  std::optional<std::string> dev_name;
  std::optional<std::string> vision_model;
  std::optional<std::string> gpu_layers;
};

// Nothing at all when the store cannot be opened.
StoredSettings read_settings(const std::filesystem::path& db_path);

// Writes each present value (insert or replace); a failed write does not keep the next from being
// tried. Fails with the store's message for the first value that was not stored.
Result<void> write_settings(const std::filesystem::path& db_path, const StoredSettings& settings);

}  // namespace ombrelith::store
