// The environment files read at start-up: found by walking up from the working folder and applied
// without replacing a variable that is already set.
#pragma once

#include <filesystem>
#include <optional>

namespace ombrelith::platform {

// The first regular file of the relative name `relative` in `start`, then in each parent folder of
// `start` in turn up to the root.
std::optional<std::filesystem::path> find_upwards(const std::filesystem::path& start,
                                                  const std::filesystem::path& relative);

// Finds `relative` above the working folder, reads it and sets each of its variables that the
// environment does not hold yet. The file is read only when it and its folder pass the trust rule
// of platform/trust.hpp, and variables that env_file::is_refused_name names are passed over. Every
// failure is silent.
void load_env_file(const std::filesystem::path& relative);

// The start-up files: ".env.local", then "../../.env.local".
void load_startup_env_files();

}  // namespace ombrelith::platform
