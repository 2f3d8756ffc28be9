// The current user's folders.
#pragma once

#include <filesystem>
#include <optional>

namespace ombrelith::platform {

// The user's home folder: $HOME, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// The local application-data folder: $XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share. Nothing when neither can be determined.
std::optional<std::filesystem::path> local_app_data_dir();

// The Desktop folder: the XDG user folder DESKTOP (see user_dirs.hpp: $XDG_DESKTOP_DIR when
// absolute, else its line in user-dirs.dirs), else ~/Desktop. Nothing when none of these can be
// determined. The folder need not exist.
std::optional<std::filesystem::path> desktop_dir();

}  // namespace ombrelith::platform
