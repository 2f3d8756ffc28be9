// The user's well-known folders named in the XDG user-dirs settings (Desktop, Download, ...).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ombrelith::platform {

// The folder of XDG_<name>_DIR (for example "DOWNLOAD"): the environment variable when it holds an
// absolute path, else its line in user-dirs.dirs under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config). Nothing when neither names one.
std::optional<std::filesystem::path> xdg_user_dir(std::string_view name);

// Where downloads are saved: the XDG download folder, else ~/Downloads. The folder is created when
// missing. Nothing when no home folder can be determined.
std::optional<std::filesystem::path> download_dir();

}  // namespace ombrelith::platform
