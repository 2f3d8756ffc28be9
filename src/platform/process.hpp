// Child processes, started from an argument vector only (never through a shell): working folder,
// where their input and output go, detached background children at lower priority, waiting and
// terminating; the program search on PATH; the running executable's path; and ending the current
// user's own processes by executable name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "platform/unique_fd.hpp"

namespace ombrelith::platform {

// A file opened for writing, created owner-only when missing and emptied when it exists, that
// child processes can write their output to. A symbolic link in the file's place is refused.
class OutputFile {
 public:
  static Result<OutputFile> create_truncated(const std::filesystem::path& path);
  int native_handle() const { return fd_.get(); }

 private:
  explicit OutputFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Where one of a child's standard streams goes.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, File };
  Kind kind = Kind::Inherit;
  const OutputFile* file = nullptr;  // Kind::File; must outlive the spawn call only

  static Stdio inherit() { return {Kind::Inherit, nullptr}; }
  static Stdio null() { return {Kind::Null, nullptr}; }
  static Stdio pipe() { return {Kind::Pipe, nullptr}; }
  static Stdio to(const OutputFile& f) { return {Kind::File, &f}; }
};

// Whether a variable of ours is kept out of every child's environment: the agent's own settings
// (VITE_*, among them the sign-in clients' secrets) and anything named like a secret (SECRET,
// TOKEN, PASSWORD, PASSWD, API_KEY, PRIVATE_KEY, CREDENTIAL in any case).
bool is_secret_variable(std::string_view name);

struct ProcessOptions {
  // A name without '/' is looked up on PATH; a path is used as given.
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  Stdio in = Stdio::inherit();  // Kind::Null or Inherit (no input pipe)
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
  // A background child in its own session: no controlling terminal, no signals from ours.
  bool detached = false;
  // A lower scheduling priority (nice +10).
  bool lower_priority = false;
};

struct ExitStatus {
  std::optional<int> code;  // the exit code when the process exited
  int signal = 0;           // the signal that ended it otherwise
  bool success() const { return code && *code == 0; }
};

// The read end of a child's output pipe.
class ReadPipe {
 public:
  explicit ReadPipe(int fd) : fd_(fd) {}
  // Bytes read into `buffer`; 0 at the end of the stream.
  Result<std::size_t> read(std::span<char> buffer);
  int native_handle() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

class ChildProcess {
 public:
  // Fails with the operating system's error text when the program cannot be started.
  static Result<ChildProcess> spawn(const ProcessOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  // Closes the pipes. A child that is still running is neither stopped nor waited for; it is
  // reaped in the background when it ends.
  ~ChildProcess();

  int id() const { return pid_; }

  // The exit status when the child has ended, without waiting.
  Result<std::optional<ExitStatus>> try_wait();
  Result<ExitStatus> wait();
  // Ends the child at once (it cannot catch this). Fails when it has already been reaped.
  Result<void> terminate();

  std::optional<ReadPipe> take_stdout();
  std::optional<ReadPipe> take_stderr();

  struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
  };
  // Reads the piped output streams to their ends, both at once, then waits for the exit.
  Result<Output> wait_with_output();

  // Reads the piped output streams to their ends, both at once, through a buffer of `buffer_size`
  // bytes, handing each chunk read to `on_out` or `on_err` (a stream whose callback is empty is
  // read and dropped, so the child never stalls on it). Does not wait for the exit.
  using ChunkSink = std::function<void(std::string_view)>;
  Result<void> read_output(const ChunkSink& on_out, const ChunkSink& on_err, std::size_t buffer_size = 8192);

 private:
  ChildProcess(int pid, std::optional<ReadPipe> out, std::optional<ReadPipe> err)
      : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  void release();
  int pid_ = -1;
  bool reaped_ = false;
  std::optional<ReadPipe> out_;
  std::optional<ReadPipe> err_;
};

// The executable that PATH names for `name`, or nothing.
std::optional<std::filesystem::path> find_in_path(std::string_view name);

// The path of the running executable, or nothing when it cannot be had.
std::optional<std::filesystem::path> current_executable();

// A file's identity: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// One process of a process listing.
struct ProcessEntry {
  int pid = 0;
  std::uint32_t real_uid = 0;
  std::uint32_t effective_uid = 0;
  std::filesystem::path exe;       // its executable's path as the system names it, " (deleted)" removed
  std::optional<FileId> exe_file;  // the file it runs, when that can still be reached
};

// The processes whose identity can be read from a /proc-like folder (numeric folders holding
// `status` and `exe`); processes of other users usually hide their `exe` and are left out.
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root);

// The program a process must run to count as `executable`: that very file (by identity), or,
// when the file it runs has since been replaced or removed, one at that same path.
struct ExecutableMatch {
  std::filesystem::path path;  // absolute, links resolved
  FileId file;
};
// Nothing when the file cannot be examined.
std::optional<ExecutableMatch> executable_match(const std::filesystem::path& executable);

// The processes of the listing that run as `uid` (real and effective) the program `target`,
// never `self_pid`.
std::vector<int> own_processes_running(const std::vector<ProcessEntry>& listing, std::uint32_t uid,
                                       const ExecutableMatch& target, int self_pid);

// A process that is not a child of ours, held through a process descriptor: its number cannot pass
// to another process while it is held, so ending it can never hit another program.
class PinnedProcess {
 public:
  // Fails with the system's text when the process does not exist (any more).
  static Result<PinnedProcess> pin(int pid);
  int id() const { return pid_; }
  // False once the process has ended.
  bool running() const;
  // Ends it at once (it cannot catch this).
  Result<void> terminate();

 private:
  PinnedProcess(int pid, UniqueFd fd) : pid_(pid), fd_(std::move(fd)) {}
  int pid_ = -1;
  UniqueFd fd_;
};

// A process of the current user (real and effective uid) that runs `executable` (as
// own_processes_running matches it) and listens on TCP `port` at an address that localhost
// reaches, pinned; nothing when there is none. Never this process.
std::optional<PinnedProcess> own_process_listening(std::uint16_t port, const std::filesystem::path& executable);

// Kills every process of the current user that runs `executable`, and no other process (none of
// another user's, none that runs another program of the same name). Returns how many were
// signalled.
std::size_t end_own_processes_running(const std::filesystem::path& executable);

}  // namespace ombrelith::platform
