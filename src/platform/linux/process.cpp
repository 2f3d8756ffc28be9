// Child processes on Linux: fork and execve with everything prepared before the fork, so that the
// child runs only async-signal-safe system calls until the new program starts. A failure of the
// child's set-up or of execve travels back through a close-on-exec pipe as an errno value.
#include "platform/process.hpp"

#include "platform/trust.hpp"
#include "platform/unique_fd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace ombrelith::platform {
namespace {

std::string os_error(int error) {
  return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

using Fd = UniqueFd;

Result<std::pair<Fd, Fd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error(errno));
  return std::pair<Fd, Fd>(Fd(fds[0]), Fd(fds[1]));
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

ExitStatus decode_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status))
    result.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

// Writes all of `value` to `fd` from the forked child; async-signal-safe.
void report_errno(int fd, int value) {
  const char* p = reinterpret_cast<const char*>(&value);
  std::size_t left = sizeof value;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Moves `from` onto the standard stream `to` in the forked child; async-signal-safe.
bool place_fd(int from, int to) {
  if (from == to) {
    int flags = ::fcntl(from, F_GETFD);
    return flags >= 0 && ::fcntl(from, F_SETFD, flags & ~FD_CLOEXEC) == 0;
  }
  return ::dup2(from, to) >= 0;
}

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

}  // namespace

// ---- OutputFile -------------------------------------------------------------------------------

Result<OutputFile> OutputFile::create_truncated(const std::filesystem::path& path) {
  // Owner-only, and never through a link planted in the file's place.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(os_error(errno));
  if (::fchmod(fd.get(), 0600) != 0) return fail(os_error(errno));
  return OutputFile(std::move(fd));
}

// ---- ReadPipe ---------------------------------------------------------------------------------

Result<std::size_t> ReadPipe::read(std::span<char> buffer) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(os_error(errno));
  }
}

// ---- ChildProcess -----------------------------------------------------------------------------

Result<ChildProcess> ChildProcess::spawn(const ProcessOptions& options) {
  // Everything the child needs is made here, before the fork.
  std::string path;
  if (options.program.find('/') != std::string::npos) {
    std::error_code ec;
    path = std::filesystem::absolute(options.program, ec).string();
    if (ec) path = options.program;
  } else {
    auto found = find_in_path(options.program);
    if (!found) return fail(os_error(ENOENT));
    path = found->string();
  }
  std::vector<std::string> arg_text;
  arg_text.reserve(options.args.size() + 1);
  arg_text.push_back(options.program);
  arg_text.insert(arg_text.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(arg_text.size() + 1);
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string dir = options.working_dir ? options.working_dir->string() : std::string();

  Fd null_fd;
  auto needs_null = [](const Stdio& s) { return s.kind == Stdio::Kind::Null; };
  if (needs_null(options.in) || needs_null(options.out) || needs_null(options.err)) {
    null_fd = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null_fd.get() < 0) return fail(os_error(errno));
  }
  Fd out_read, out_write, err_read, err_write;
  if (options.out.kind == Stdio::Kind::Pipe) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    out_read = std::move(p->first);
    out_write = std::move(p->second);
  }
  if (options.err.kind == Stdio::Kind::Pipe) {
    auto p = make_pipe();
    if (!p) return fail(p.error());
    err_read = std::move(p->first);
    err_write = std::move(p->second);
  }
  auto target_fd = [&](const Stdio& s, int pipe_end) -> int {
    switch (s.kind) {
      case Stdio::Kind::Inherit:
        return -1;
      case Stdio::Kind::Null:
        return null_fd.get();
      case Stdio::Kind::Pipe:
        return pipe_end;
      case Stdio::Kind::File:
        return s.file != nullptr ? s.file->native_handle() : -1;
    }
    return -1;
  };
  const int in_fd = options.in.kind == Stdio::Kind::Null ? null_fd.get() : -1;
  const int out_fd = target_fd(options.out, out_write.get());
  const int err_fd = target_fd(options.err, err_write.get());

  auto status_pipe = make_pipe();
  if (!status_pipe) return fail(status_pipe.error());
  Fd status_read = std::move(status_pipe->first);
  Fd status_write = std::move(status_pipe->second);

  int niceness = 0;
  if (options.lower_priority) {
    errno = 0;
    int current = ::getpriority(PRIO_PROCESS, 0);
    if (errno != 0) current = 0;
    niceness = std::min(current + 10, 19);
  }
  rlimit files{};
  const int fd_limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                           : 4096;
  // The child's environment: ours without the secrets.
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!is_secret_variable(text.substr(0, text.find('=')))) envp.push_back(*entry);
  }
  envp.push_back(nullptr);

  // No signal handler of this process may run in the child between fork and execve.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::fork();
  if (pid == 0) {
    const int report = status_write.get();
    if ((options.detached && ::setsid() < 0) ||
        (options.lower_priority && ::setpriority(PRIO_PROCESS, 0, niceness) != 0)) {
      report_errno(report, errno);
      ::_exit(127);
    }
    if ((in_fd >= 0 && !place_fd(in_fd, 0)) || (out_fd >= 0 && !place_fd(out_fd, 1)) ||
        (err_fd >= 0 && !place_fd(err_fd, 2))) {
      report_errno(report, errno);
      ::_exit(127);
    }
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      report_errno(report, errno);
      ::_exit(127);
    }
    // Descriptors that libraries opened without close-on-exec stay out of the new program.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < fd_limit; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
      }
    }
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path.c_str(), argv.data(), envp.data());
    report_errno(report, errno);
    ::_exit(127);
  }
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return fail(os_error(fork_error));

  status_write.reset();
  out_write.reset();
  err_write.reset();
  int child_error = 0;
  std::size_t got = 0;
  char* into = reinterpret_cast<char*>(&child_error);
  while (got < sizeof child_error) {
    ssize_t n = ::read(status_read.get(), into + got, sizeof child_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > 0) {
    // The child never reached the new program: collect it and report why.
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error(got == sizeof child_error ? child_error : EIO));
  }
  std::optional<ReadPipe> out, err;
  if (out_read.get() >= 0) out.emplace(out_read.release());
  if (err_read.get() >= 0) err.emplace(err_read.release());
  return ChildProcess(pid, std::move(out), std::move(err));
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      out_(std::exchange(o.out_, std::nullopt)),
      err_(std::exchange(o.err_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    release();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    out_ = std::exchange(o.out_, std::nullopt);
    err_ = std::exchange(o.err_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  out_.reset();
  err_.reset();
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return;
  }
  // Still running: collect it when it ends, so that it does not linger as a zombie.
  try {
    std::thread([pid = pid_] {
      int s = 0;
      while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the exited child stays a zombie until this process ends.
  }
  reaped_ = true;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (reaped_) return fail(os_error(ECHILD));
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r < 0) return fail(os_error(errno));
  if (r == 0) return std::optional<ExitStatus>{};
  reaped_ = true;
  return std::optional<ExitStatus>(decode_status(status));
}

Result<ExitStatus> ChildProcess::wait() {
  if (reaped_) return fail(os_error(ECHILD));
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) break;
    if (r < 0 && errno != EINTR) return fail(os_error(errno));
  }
  reaped_ = true;
  return decode_status(status);
}

// Not const, although no member changes: it ends the process this object stands for.
Result<void> ChildProcess::terminate() {  // NOLINT(readability-make-member-function-const)
  if (reaped_ || pid_ <= 0) return fail(os_error(ESRCH));
  if (::kill(pid_, SIGKILL) != 0) return fail(os_error(errno));
  return {};
}

std::optional<ReadPipe> ChildProcess::take_stdout() { return std::exchange(out_, std::nullopt); }
std::optional<ReadPipe> ChildProcess::take_stderr() { return std::exchange(err_, std::nullopt); }

Result<void> ChildProcess::read_output(const ChunkSink& on_out, const ChunkSink& on_err, std::size_t buffer_size) {
  std::optional<ReadPipe> out = take_stdout();
  std::optional<ReadPipe> err = take_stderr();
  std::vector<char> buffer(std::max<std::size_t>(buffer_size, 1));
  while (out || err) {
    pollfd fds[2];
    nfds_t count = 0;
    if (out) fds[count++] = {out->native_handle(), POLLIN, 0};
    if (err) fds[count++] = {err->native_handle(), POLLIN, 0};
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      const bool is_out = out && fds[i].fd == out->native_handle();
      std::optional<ReadPipe>& pipe = is_out ? out : err;
      auto n = pipe->read(buffer);
      if (!n) return fail(n.error());
      if (*n == 0) {
        pipe.reset();
        continue;
      }
      const ChunkSink& sink = is_out ? on_out : on_err;
      if (sink) sink(std::string_view(buffer.data(), *n));
    }
  }
  return {};
}

Result<ChildProcess::Output> ChildProcess::wait_with_output() {
  Output output;
  auto read = read_output([&](std::string_view chunk) { output.out.append(chunk); },
                          [&](std::string_view chunk) { output.err.append(chunk); });
  if (!read) return fail(read.error());
  auto status = wait();
  if (!status) return fail(status.error());
  output.status = *status;
  return output;
}

// ---- Environment ------------------------------------------------------------------------------

bool is_secret_variable(std::string_view name) {
  if (name.starts_with("VITE_")) return true;
  std::string upper(name);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view word : {"SECRET", "TOKEN", "PASSWORD", "PASSWD", "API_KEY", "PRIVATE_KEY", "CREDENTIAL"})
    if (upper.find(word) != std::string::npos) return true;
  return false;
}

// ---- Program search and own path --------------------------------------------------------------

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  std::string_view dirs = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  while (pos <= dirs.size()) {
    std::size_t end = dirs.find(':', pos);
    if (end == std::string_view::npos) end = dirs.size();
    std::string_view dir = dirs.substr(pos, end - pos);
    // Only absolute entries: an empty or relative entry would make the working folder decide.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// ---- Ending processes by name -----------------------------------------------------------------

namespace {

std::optional<ProcessEntry> read_process(const std::filesystem::path& dir, int pid) {
  std::ifstream status(dir / "status");
  if (!status) return std::nullopt;
  ProcessEntry entry;
  entry.pid = pid;
  bool have_uid = false;
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    unsigned long ids[2] = {};
    const char* p = line.c_str() + 4;
    for (auto& id : ids) {
      while (*p == ' ' || *p == '\t') ++p;
      char* end = nullptr;
      errno = 0;
      id = std::strtoul(p, &end, 10);
      if (end == p || errno != 0) return std::nullopt;
      p = end;
    }
    entry.real_uid = static_cast<std::uint32_t>(ids[0]);
    entry.effective_uid = static_cast<std::uint32_t>(ids[1]);
    have_uid = true;
    break;
  }
  if (!have_uid) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(dir / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  std::string text = exe.string();
  // A replaced or removed executable reads as "path (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  entry.exe = std::move(text);
  struct stat st {};
  if (::stat((dir / "exe").c_str(), &st) == 0)
    entry.exe_file = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return entry;
}

std::optional<int> pid_of(const std::string& name) {
  int pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root) {
  std::vector<ProcessEntry> listing;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(proc_root, ec)) {
    auto pid = pid_of(item.path().filename().string());
    if (!pid) continue;
    if (auto entry = read_process(item.path(), *pid)) listing.push_back(std::move(*entry));
  }
  return listing;
}

std::optional<ExecutableMatch> executable_match(const std::filesystem::path& executable) {
  std::error_code ec;
  auto path = std::filesystem::canonical(executable, ec);
  struct stat st {};
  if (ec || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ExecutableMatch{path, FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

std::vector<int> own_processes_running(const std::vector<ProcessEntry>& listing, std::uint32_t uid,
                                       const ExecutableMatch& target, int self_pid) {
  std::vector<int> pids;
  for (const auto& p : listing) {
    if (p.real_uid != uid || p.effective_uid != uid || p.pid == self_pid) continue;
    // The same file under any name, or what was at its path before it was replaced.
    if (p.exe_file == target.file || p.exe == target.path) pids.push_back(p.pid);
  }
  return pids;
}

std::size_t end_own_processes_running(const std::filesystem::path& executable) {
  auto target = executable_match(executable);
  if (!target) return 0;
  const std::filesystem::path proc = "/proc";
  const auto uid = static_cast<std::uint32_t>(::getuid());
  const int self = static_cast<int>(::getpid());
  auto still_matches = [&](int pid) {
    auto entry = read_process(proc / std::to_string(pid), pid);
    return entry && !own_processes_running({*entry}, uid, *target, self).empty();
  };
  std::size_t ended = 0;
  for (int pid : own_processes_running(list_processes(proc), uid, *target, self)) {
    // Pin the process first, then check it again: the number cannot pass to another process
    // between the check and the signal.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidfd.get() >= 0) {
      if (!still_matches(pid)) continue;
      if (::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0) ++ended;
    } else if (errno == ENOSYS) {
      if (still_matches(pid) && ::kill(pid, SIGKILL) == 0) ++ended;
    }
  }
  return ended;
}

// ---- Processes that are not our children -----------------------------------------------------

Result<PinnedProcess> PinnedProcess::pin(int pid) {
  if (pid <= 0) return fail(os_error(ESRCH));
  Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd.valid()) return fail(os_error(errno));
  return PinnedProcess(pid, std::move(fd));
}

bool PinnedProcess::running() const {
  // The descriptor turns readable when the process ends.
  pollfd p{fd_.get(), POLLIN, 0};
  int r = ::poll(&p, 1, 0);
  return !(r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0);
}

Result<void> PinnedProcess::terminate() {
  if (::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0) != 0) return fail(os_error(errno));
  return {};
}

namespace {

// Whether process `pid` holds a descriptor on one of the socket inodes.
bool holds_socket(int pid, const std::vector<std::uint64_t>& inodes) {
  std::error_code ec;
  const std::filesystem::path fd_dir = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& item : std::filesystem::directory_iterator(fd_dir, ec)) {
    std::error_code link_ec;
    const std::string target = std::filesystem::read_symlink(item.path(), link_ec).string();
    if (link_ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    std::uint64_t inode = 0;
    const char* first = target.data() + 8;
    const char* last = target.data() + target.size() - 1;
    auto [end, err] = std::from_chars(first, last, inode);
    if (err == std::errc() && end == last && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
      return true;
  }
  return false;
}

}  // namespace

std::optional<PinnedProcess> own_process_listening(std::uint16_t port, const std::filesystem::path& executable) {
  auto target = executable_match(executable);
  if (!target) return std::nullopt;
  const auto uid = static_cast<std::uint32_t>(::getuid());
  if (uid != static_cast<std::uint32_t>(::geteuid())) return std::nullopt;
  auto listeners = localhost_listeners(port);
  if (!listeners) return std::nullopt;
  std::vector<std::uint64_t> inodes;
  for (const auto& socket : *listeners)
    if (socket.uid == uid && socket.inode != 0) inodes.push_back(socket.inode);
  if (inodes.empty()) return std::nullopt;

  const std::filesystem::path proc = "/proc";
  const int self = static_cast<int>(::getpid());
  for (int pid : own_processes_running(list_processes(proc), uid, *target, self)) {
    if (!holds_socket(pid, inodes)) continue;
    // Pin it, then check again: the number cannot pass to another process after the pin.
    auto pinned = PinnedProcess::pin(pid);
    if (!pinned) continue;
    auto entry = read_process(proc / std::to_string(pid), pid);
    if (!entry || own_processes_running({*entry}, uid, *target, self).empty() || !holds_socket(pid, inodes)) continue;
    return std::move(*pinned);
  }
  return std::nullopt;
}

}  // namespace ombrelith::platform
