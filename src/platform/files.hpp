// Files and folders that only their owner may read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace ombrelith::platform {

// Creates `dir` with any missing parents. The last folder, when this call creates it, gets mode
// 0700. Returns whether the folder exists afterwards.
bool create_private_directories(const std::filesystem::path& dir);

// Makes `dir` (with any missing parents) owner-only: created with mode 0700, or narrowed to 0700
// when it exists already and belongs to the user. A symbolic link in its place is refused. Returns
// whether it is then a folder of the user's that no one else may enter.
bool make_private_directory(const std::filesystem::path& dir);

// From now on everything the process creates, and what the children it starts afterwards create,
// is owner-only (umask 077). Returns the mode the previous mask gave a new file (0666 minus the
// mask), for files made for the user to use elsewhere.
unsigned restrict_new_file_modes();

// Creates `file` empty with mode 0600 when it does not exist yet. Returns whether it exists
// afterwards. The folder must exist.
bool create_private_file(const std::filesystem::path& file);

// Writes `bytes` as the whole content of `file`, creating it with mode 0600 or replacing the
// content of an existing file (whose mode then becomes 0600). A symbolic link in the file's place
// is refused. Returns whether every byte was written.
bool write_private_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Appends `text` to `file` in one write: created with mode 0600 when missing, and only ever a
// regular file (a symbolic link, a pipe or a device in its place is refused). Returns whether
// every byte was written.
bool append_private_file(const std::filesystem::path& file, std::string_view text);

// Removes the regular files directly in `dir` whose names `matches` accepts, when `dir` is a folder
// of the user's own (a symbolic link in its place is refused). A link, a folder or any other kind
// of entry stays, and no link is followed. Returns how many files were removed.
std::size_t remove_own_files(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& matches);

}  // namespace ombrelith::platform
