// Files and folders that only their owner may read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace ombrelith::platform {

// Creates `dir` with any missing parents. The last folder, when this call creates it, gets mode
// 0700. Returns whether the folder exists afterwards.
bool create_private_directories(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it does not exist yet. Returns whether it exists
// afterwards. The folder must exist.
bool create_private_file(const std::filesystem::path& file);

// Writes `bytes` as the whole content of `file`, creating it with mode 0600 or replacing the
// content of an existing file (whose mode then becomes 0600). A symbolic link in the file's place
// is refused. Returns whether every byte was written.
bool write_private_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace ombrelith::platform
