// Files and folders that only their owner may read.
#pragma once

#include <filesystem>

namespace ombrelith::platform {

// Creates `dir` with any missing parents. The last folder, when this call creates it, gets mode
// 0700. Returns whether the folder exists afterwards.
bool create_private_directories(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it does not exist yet. Returns whether it exists
// afterwards. The folder must exist.
bool create_private_file(const std::filesystem::path& file);

}  // namespace ombrelith::platform
