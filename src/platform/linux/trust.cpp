// The trust rule on POSIX file ownership and modes.
#include "platform/trust.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.hpp"

namespace ombrelith::platform {
namespace {

std::optional<std::string> judge(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return std::nullopt;
}

std::string os_text(int error) { return std::system_category().message(error); }

}  // namespace

std::optional<std::string> untrusted_reason(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return os_text(errno);
  return judge(st);
}

Result<std::string> read_trusted_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fail(os_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (auto why = judge(st)) return fail(std::move(*why));
  std::filesystem::path folder = path.parent_path();
  if (auto why = untrusted_reason(folder.empty() ? std::filesystem::path(".") : folder))
    return fail("its folder is " + *why);
  if (static_cast<std::size_t>(st.st_size) > max_bytes) return fail("larger than the limit");

  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_text(errno));
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return fail("larger than the limit");
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace ombrelith::platform
