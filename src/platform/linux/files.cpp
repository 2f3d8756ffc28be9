// Owner-only files and folders on Linux.
#include "platform/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace ombrelith::platform {
namespace {

// Writes every byte of `bytes` to `fd` when `ok`, then closes it; whether all of it went well.
bool write_whole_and_close(int fd, bool ok, std::string_view bytes) {
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

bool create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    std::filesystem::create_directories(dir.parent_path(), ec);
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(dir, ec);
}

bool make_private_directory(const std::filesystem::path& dir) {
  if (!create_private_directories(dir)) return false;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = ::fstat(fd, &info) == 0 && info.st_uid == ::getuid();
  if (ok && (info.st_mode & 077) != 0) ok = ::fchmod(fd, info.st_mode & 0700) == 0;
  ::close(fd);
  return ok;
}

unsigned restrict_new_file_modes() {
  mode_t previous = ::umask(077);
  return 0666u & ~static_cast<unsigned>(previous);
}

bool create_private_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return errno == EEXIST;
}

bool write_private_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;
  return write_whole_and_close(fd, ok, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

bool append_private_file(const std::filesystem::path& file, std::string_view text) {
  // O_NONBLOCK: a pipe planted in the file's place must not hold the caller until it is refused.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return write_whole_and_close(fd, ok, text);
}

std::size_t remove_own_files(const std::filesystem::path& dir, const std::function<bool(std::string_view)>& matches) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || info.st_uid != ::getuid()) {
    ::close(fd);
    return 0;
  }
  DIR* listing = ::fdopendir(fd);  // owns fd from here on
  if (listing == nullptr) {
    ::close(fd);
    return 0;
  }
  // Names first, removals after: the listing is not changed while it is read.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != ".." && matches(name)) names.emplace_back(name);
  }
  // Each entry is looked at and removed through the folder's descriptor, so a folder swapped in
  // meanwhile is never searched; an entry that became a link after its check is removed itself,
  // never what it points to.
  std::size_t removed = 0;
  for (const auto& name : names) {
    struct stat entry_info {};
    if (::fstatat(fd, name.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(entry_info.st_mode)) continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace ombrelith::platform
