// URL opening on Linux: `xdg-open URL`, started from an argument vector (no shell).
#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace ombrelith::platform {
namespace {

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

}  // namespace

Result<void> open_url(const std::string& url, OpenWait wait) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The opener reads nothing from us.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));

  if (wait == OpenWait::No) {
    std::thread([pid] { wait_for(pid); }).detach();
    return {};
  }
  int status = wait_for(pid);
  if (status < 0) return fail(std::strerror(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return fail(fmt::format("xdg-open exited with status {}", WEXITSTATUS(status)));
  return fail(fmt::format("xdg-open ended by signal {}", WTERMSIG(status)));
}

}  // namespace ombrelith::platform
