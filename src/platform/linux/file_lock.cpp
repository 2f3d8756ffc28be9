// The lock with flock(2) on a descriptor opened without following links.
#include "platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ombrelith::platform {

Result<FileLock> FileLock::acquire(const std::filesystem::path& file) {
  auto refuse = [&](const char* why) { return fail("Could not lock " + file.string() + ": " + why); };
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return refuse(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return refuse("not a file of this user's");
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return refuse(std::strerror(errno));
  }
  return FileLock(std::move(fd));
}

}  // namespace ombrelith::platform
