// Child processes: argument vectors, working folder, pipes, files, detached children, PATH lookup
// and ending the current user's processes by executable name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include "support/files.hpp"
#include "support/poll.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.hpp"
#include "support/git_repo.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::ProcessOptions;
using platform::Stdio;

namespace {

using test::read_file;

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Fields of /proc/PID/stat after the command name: [0] is the state (field 3).
std::vector<std::string> stat_fields(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

using test::eventually;

ChildProcess spawn_ok(ProcessOptions options) {
  auto child = ChildProcess::spawn(options);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

}  // namespace

TEST(Process, ArgumentsAreNeverInterpretedAndTheWorkingFolderIsSet) {
  test::TempDir dir;
  ProcessOptions o;
  o.program = "printf";
  o.args = {"%s|", "a b", "$HOME", "`id`", "*", "; echo x", ""};
  o.out = Stdio::pipe();
  o.err = Stdio::pipe();
  auto out = spawn_ok(o).wait_with_output();
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->status.success());
  EXPECT_EQ(out->out, "a b|$HOME|`id`|*|; echo x||");

  ProcessOptions pwd;
  pwd.program = "/bin/pwd";
  pwd.working_dir = dir.path();
  pwd.out = Stdio::pipe();
  auto where = spawn_ok(pwd).wait_with_output();
  ASSERT_TRUE(where);
  EXPECT_EQ(where->out, fs::canonical(dir.path()).string() + "\n");
}

TEST(Process, ReadsBothLargeStreamsAndReportsTheExitCode) {
  // Far more than a pipe holds on each stream, the error stream first: reading one stream to its
  // end before the other would deadlock.
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o; exit 3"};
  o.out = Stdio::pipe();
  o.err = Stdio::pipe();
  auto out = spawn_ok(o).wait_with_output();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->status.code, 3);
  EXPECT_EQ(out->out, std::string(300000, 'o'));
  EXPECT_EQ(out->err, std::string(300000, 'e'));
}

TEST(Process, StartFailuresCarryTheSystemText) {
  test::TempDir dir;
  ProcessOptions missing;
  missing.program = "ombrelith-no-such-program";
  auto a = ChildProcess::spawn(missing);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "No such file or directory (os error 2)");

  ProcessOptions bad_dir;
  bad_dir.program = "true";
  bad_dir.working_dir = dir.path() / "absent";
  auto b = ChildProcess::spawn(bad_dir);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "No such file or directory (os error 2)");

  write_file(dir.path() / "plain", "#!/bin/sh\n");
  ProcessOptions not_exec;
  not_exec.program = (dir.path() / "plain").string();
  auto c = ChildProcess::spawn(not_exec);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "Permission denied (os error 13)");
}

TEST(Process, DetachedChildHasItsOwnSessionLowerPriorityAndOneLogForBothStreams) {
  test::TempDir dir;
  auto log = platform::OutputFile::create_truncated(dir.path() / "server.log");
  ASSERT_TRUE(log) << log.error();
  ProcessOptions o;
  o.program = "sh";
  o.args = {"-c", "echo out; echo err >&2; echo out2; exec sleep 30"};
  o.detached = true;
  o.in = Stdio::null();
  o.out = Stdio::to(*log);
  o.err = Stdio::to(*log);
  auto child = spawn_ok(o);
  ASSERT_TRUE(eventually([&] { return read_file(dir.path() / "server.log") == "out\nerr\nout2\n"; }))
      << read_file(dir.path() / "server.log");

  auto fields = stat_fields(child.id());
  ASSERT_GT(fields.size(), 17u);
  EXPECT_EQ(fields[3], std::to_string(child.id()));  // session id (field 6)
  errno = 0;
  int ours = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(fields[16], std::to_string(std::min(ours + 10, 19)));  // nice (field 19)

  auto running = child.try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child.terminate());
  auto status = child.wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->code.has_value());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(child.terminate());
}

TEST(Process, ReleasingARunningChildCollectsItWhenItEnds) {
  int pid = 0;
  {
    ProcessOptions o;
    o.program = "sleep";
    o.args = {"30"};
    auto child = spawn_ok(o);
    pid = child.id();
    ASSERT_TRUE(child.terminate());
  }
  // Gone entirely, not left as a zombie.
  EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(Process, PathLookupTakesOnlyAbsoluteEntriesAndExecutableFiles) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "bin");
  write_file(dir.path() / "bin" / "tool", "#!/bin/sh\n");
  fs::permissions(dir.path() / "bin" / "tool", fs::perms::owner_all);
  write_file(dir.path() / "bin" / "data", "x");
  fs::create_directories(dir.path() / "rel");
  write_file(dir.path() / "rel" / "local", "#!/bin/sh\n");
  fs::permissions(dir.path() / "rel" / "local", fs::perms::owner_all);
  test::ScopedWorkingDir in(dir.path());
  test::ScopedEnv path("PATH", "rel::" + (dir.path() / "bin").string());
  EXPECT_EQ(platform::find_in_path("tool"), dir.path() / "bin" / "tool");
  EXPECT_EQ(platform::find_in_path("data"), std::nullopt);
  EXPECT_EQ(platform::find_in_path("local"), std::nullopt);
  EXPECT_EQ(platform::find_in_path("bin/tool"), std::nullopt);
}

TEST(Process, ProcessListingFilterKeepsOnlyOwnProcessesOfThatName) {
  test::TempDir proc;
  auto add = [&](const std::string& pid, const std::string& uid_line, const std::string& exe) {
    fs::create_directories(proc.path() / pid);
    write_file(proc.path() / pid / "status", "Name:\tx\nUmask:\t0022\n" + uid_line + "\nGid:\t0\t0\t0\t0\n");
    if (!exe.empty()) fs::create_symlink(exe, proc.path() / pid / "exe");
  };
  add("100", "Uid:\t1000\t1000\t1000\t1000", "/opt/llm/bin/llama-server");
  add("101", "Uid:\t2000\t2000\t2000\t2000", "/opt/llm/bin/llama-server");            // another user
  add("102", "Uid:\t1000\t1000\t1000\t1000", "/opt/llm/bin/llama-server (deleted)");  // replaced binary
  add("103", "Uid:\t1000\t1000\t1000\t1000", "/usr/bin/llama-server-helper");
  add("104", "Uid:\t1000\t1000\t1000\t1000", "");                  // exe hidden
  add("105", "Uid:\t1000\t0\t0\t0", "/opt/llm/bin/llama-server");  // runs as root
  add("106", "Uid:\t1000\t1000\t1000\t1000", "/opt/llm/bin/llama-server");
  add("self", "Uid:\t1000\t1000\t1000\t1000", "/opt/llm/bin/llama-server");
  fs::create_directories(proc.path() / "sys");

  auto listing = platform::list_processes(proc.path());
  EXPECT_EQ(listing.size(), 6u);
  auto pids = platform::own_processes_named(listing, 1000, "llama-server", 106);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<int>{100, 102}));
  EXPECT_TRUE(platform::own_processes_named(listing, 2000, "llama-server-helper", 0).empty());
}

TEST(Process, EndingByNameSparesOtherUsersProcesses) {
  test::TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string name = "ombrelith-sleeper-" + std::to_string(getpid());
  const fs::path program = dir.path() / name;
  fs::copy_file(fs::canonical(*platform::find_in_path("sleep")), program);
  fs::permissions(program, fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));

  ProcessOptions mine;
  mine.program = program.string();
  mine.args = {"30"};
  auto own = spawn_ok(mine);

  std::optional<ChildProcess> other;
  if (getuid() == 0 && platform::find_in_path("setpriv")) {
    ProcessOptions as_nobody;
    as_nobody.program = "setpriv";
    as_nobody.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "30"};
    other = spawn_ok(as_nobody);
    ASSERT_TRUE(eventually([&] {
      auto entries = platform::list_processes("/proc");
      return std::any_of(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.pid == other->id() && e.exe_name == name; });
    }));
  }

  EXPECT_EQ(platform::end_own_processes_named(name), 1u);
  auto status = own.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);

  if (!other) GTEST_SKIP() << "another user's process needs root and setpriv";
  auto still = other->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "another user's process was ended";
  ASSERT_TRUE(other->terminate());
  ASSERT_TRUE(other->wait());
}
