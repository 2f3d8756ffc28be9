// An exclusive lock on a file, held by one process at a time. The kernel drops it when its holder
// ends, however it ends, so a killed holder never keeps the next one out.
#pragma once

#include <filesystem>
#include <optional>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {

// A held lock: released when the object goes away or the process ends.
class FileLock {
 public:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// What one try found: the lock, or else the id of the process that holds it (as that process wrote
// it into the file; nothing when it cannot be read).
struct LockAttempt {
  std::optional<FileLock> lock;
  std::optional<long> holder_pid;
};

// Takes the exclusive lock on `file` without waiting, and writes this process's id into the file.
// The file is created with mode 0600 when missing (an existing one of the user's is narrowed to
// 0600). Fails, holding nothing, when the file cannot be opened or locked, or when it is not a
// regular file of the user's: a symbolic link in its place is refused, never followed.
Result<LockAttempt> try_lock_file(const std::filesystem::path& file);

// The same lock with the same checks, waiting for another holder to let it go.
Result<FileLock> lock_file(const std::filesystem::path& file);

}  // namespace ombrelith::platform
