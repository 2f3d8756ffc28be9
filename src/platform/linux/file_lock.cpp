// Whole-file locks (flock) on Linux: released by the kernel when the last descriptor of the open
// file closes, which a process's end does too.
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

namespace ombrelith::platform {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }

// The id the holder wrote into the file, when it is one.
std::optional<long> read_holder_pid(int fd) {
  std::array<char, 32> text{};
  ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return std::nullopt;
  const char* end = text.data() + n;
  if (end[-1] == '\n') --end;
  long pid = 0;
  auto [rest, error] = std::from_chars(text.data(), end, pid);
  if (error != std::errc() || rest != end || pid <= 0) return std::nullopt;
  return pid;
}

void write_own_pid(int fd) {
  std::string text = fmt::format("{}\n", ::getpid());
  // Best effort: a lock file that only opened for reading still locks.
  if (::ftruncate(fd, 0) == 0) (void)::pwrite(fd, text.data(), text.size(), 0);
}

// Opens the lock file: created 0600 when missing, never through a link, and only a regular file of
// the user's (an existing one is narrowed to 0600).
Result<UniqueFd> open_lock_file(const std::filesystem::path& file) {
  // Non-blocking: a pipe planted in the file's place must not hold the caller until it is refused.
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  // In a folder the user may not write to, an existing lock file is locked through a reading
  // descriptor.
  if (!fd.valid() && (errno == EACCES || errno == EROFS)) fd.reset(::open(file.c_str(), O_RDONLY | kFlags));
  if (!fd.valid()) {
    int error = errno;
    if (error == ELOOP) return fail(fmt::format("{} is a symbolic link", file.string()));
    return fail(fmt::format("cannot open {}: {}", file.string(), os_text(error)));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(fmt::format("cannot examine {}: {}", file.string(), os_text(errno)));
  if (!S_ISREG(info.st_mode)) return fail(fmt::format("{} is not a regular file", file.string()));
  if (info.st_uid != ::getuid()) return fail(fmt::format("{} belongs to another user", file.string()));
  if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), info.st_mode & 0600) != 0)
    return fail(fmt::format("cannot make {} owner-only: {}", file.string(), os_text(errno)));
  return fd;
}

// flock, tried again when a signal interrupts it.
int flock_retrying(int fd, int operation) {
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<LockAttempt> try_lock_file(const std::filesystem::path& file) {
  auto fd = open_lock_file(file);
  if (!fd) return fail(std::move(fd.error()));
  if (flock_retrying(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return LockAttempt{std::nullopt, read_holder_pid(fd->get())};
    return fail(fmt::format("cannot lock {}: {}", file.string(), os_text(errno)));
  }
  write_own_pid(fd->get());
  return LockAttempt{FileLock(std::move(*fd)), std::nullopt};
}

Result<FileLock> lock_file(const std::filesystem::path& file) {
  auto fd = open_lock_file(file);
  if (!fd) return fail(std::move(fd.error()));
  if (flock_retrying(fd->get(), LOCK_EX) != 0)
    return fail(fmt::format("cannot lock {}: {}", file.string(), os_text(errno)));
  write_own_pid(fd->get());
  return FileLock(std::move(*fd));
}

}  // namespace ombrelith::platform
