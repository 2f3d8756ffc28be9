// An exclusive lock on a file that every process of the user respects: held while the object lives,
// and released by the system when the process ends, however it ends.
#pragma once

#include <filesystem>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {

class FileLock {
 public:
  // Opens `file` (created 0600 when missing; a symbolic link or anything but a regular file of the
  // user's is refused) and takes its lock, waiting for another holder to let go. Fails with a
  // message naming the file.
  static Result<FileLock> acquire(const std::filesystem::path& file);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace ombrelith::platform
