// Child processes, started from an argument vector only (never through a shell): working folder,
// where their input and output go, detached background children at lower priority, waiting and
// terminating; the program search on PATH; the running executable's path; and ending the current
// user's own processes by executable name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace ombrelith::platform {

// A file opened for writing, created when missing and emptied when it exists, that child
// processes can write their output to.
class OutputFile {
 public:
  static Result<OutputFile> create_truncated(const std::filesystem::path& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  ~OutputFile();
  int native_handle() const { return fd_; }

 private:
  explicit OutputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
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

struct ProcessOptions {
  // A name without '/' is looked up on PATH; a path is used as given.
  std::string program;
  std::vector<std::string> args;
  std::optional<std::filesystem::path> working_dir;
  Stdio in = Stdio::inherit();  // Kind::Null or Inherit (no input pipe)
  Stdio out = Stdio::inherit();
  Stdio err = Stdio::inherit();
  // A background child: its own session (no controlling terminal, no signals from ours) and a
  // lower scheduling priority (nice +10).
  bool detached = false;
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
  ReadPipe(ReadPipe&& other) noexcept;
  ReadPipe& operator=(ReadPipe&& other) noexcept;
  ~ReadPipe();
  // Bytes read into `buffer`; 0 at the end of the stream.
  Result<std::size_t> read(std::span<char> buffer);
  int native_handle() const { return fd_; }

 private:
  int fd_ = -1;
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

// One process of a process listing.
struct ProcessEntry {
  int pid = 0;
  std::uint32_t real_uid = 0;
  std::uint32_t effective_uid = 0;
  std::string exe_name;  // the file name of its executable
};

// The processes whose identity can be read from a /proc-like folder (numeric folders holding
// `status` and `exe`); processes of other users usually hide their `exe` and are left out.
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc_root);

// The processes of the listing that run as `uid` (real and effective) with the executable file
// name `exe_name`, never `self_pid`.
std::vector<int> own_processes_named(const std::vector<ProcessEntry>& listing, std::uint32_t uid,
                                     std::string_view exe_name, int self_pid);

// Kills every process of the current user whose executable's file name is `exe_name`, and no
// other user's. Returns how many were signalled.
std::size_t end_own_processes_named(std::string_view exe_name);

}  // namespace ombrelith::platform
