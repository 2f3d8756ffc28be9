// Child processes: argument vectors, working folder, pipes, files, detached children, PATH lookup
// and ending the current user's processes by executable name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include "support/files.hpp"
#include "support/poll.hpp"

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/trust.hpp"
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
  o.lower_priority = true;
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

TEST(Process, ProcessListingFilterKeepsOnlyOwnProcessesOfThatProgram) {
  test::TempDir proc;
  test::TempDir programs;
  const fs::path server = programs.path() / "llm" / "bin" / "llama-server";
  const fs::path same_name = programs.path() / "other" / "llama-server";
  const fs::path hard_link = programs.path() / "llm" / "bin" / "server-alias";
  fs::create_directories(server.parent_path());
  fs::create_directories(same_name.parent_path());
  write_file(server, "server");
  write_file(same_name, "another program of the same name");
  fs::create_hard_link(server, hard_link);
  auto add = [&](const std::string& pid, const std::string& uid_line, const std::string& exe) {
    fs::create_directories(proc.path() / pid);
    write_file(proc.path() / pid / "status", "Name:\tx\nUmask:\t0022\n" + uid_line + "\nGid:\t0\t0\t0\t0\n");
    if (!exe.empty()) fs::create_symlink(exe, proc.path() / pid / "exe");
  };
  const std::string own = "Uid:\t1000\t1000\t1000\t1000";
  add("100", own, server.string());
  add("101", "Uid:\t2000\t2000\t2000\t2000", server.string());  // another user
  add("102", own, server.string() + " (deleted)");              // replaced since it started
  add("103", own, same_name.string());                          // the same name, another program
  add("104", own, "");                                          // exe hidden
  add("105", "Uid:\t1000\t0\t0\t0", server.string());           // runs as root
  add("106", own, server.string());                             // this process
  add("107", own, hard_link.string());                          // the same file by another name
  add("self", own, server.string());
  fs::create_directories(proc.path() / "sys");

  auto listing = platform::list_processes(proc.path());
  EXPECT_EQ(listing.size(), 7u);
  auto target = platform::executable_match(server);
  ASSERT_TRUE(target);
  auto pids = platform::own_processes_running(listing, 1000, *target, 106);
  std::sort(pids.begin(), pids.end());
  EXPECT_EQ(pids, (std::vector<int>{100, 102, 107}));
  EXPECT_TRUE(platform::own_processes_running(listing, 2000, *platform::executable_match(same_name), 0).empty());
  EXPECT_FALSE(platform::executable_match(programs.path() / "absent"));
}

TEST(Process, EndingAProgramSparesOtherUsersAndOtherPrograms) {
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

  // The same name in another folder: a different program, which stays.
  test::TempDir elsewhere;
  const fs::path renamed = elsewhere.path() / name;
  fs::copy_file(fs::canonical(*platform::find_in_path("sleep")), renamed);
  fs::permissions(renamed, fs::perms::owner_all);
  ProcessOptions foreign;
  foreign.program = renamed.string();
  foreign.args = {"30"};
  auto bystander = spawn_ok(foreign);

  std::optional<ChildProcess> other;
  if (getuid() == 0 && platform::find_in_path("setpriv")) {
    ProcessOptions as_nobody;
    as_nobody.program = "setpriv";
    as_nobody.args = {"--reuid=65534", "--regid=65534", "--clear-groups", program.string(), "30"};
    other = spawn_ok(as_nobody);
    ASSERT_TRUE(eventually([&] {
      auto entries = platform::list_processes("/proc");
      return std::any_of(entries.begin(), entries.end(),
                         [&](const auto& e) { return e.pid == other->id() && e.exe == program; });
    }));
  }

  EXPECT_EQ(platform::end_own_processes_running(program), 1u);
  auto status = own.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  auto alive = bystander.try_wait();
  ASSERT_TRUE(alive);
  EXPECT_FALSE(alive->has_value()) << "a program that only shares the name was ended";
  ASSERT_TRUE(bystander.terminate());
  ASSERT_TRUE(bystander.wait());

  if (!other) GTEST_SKIP() << "another user's process needs root and setpriv";
  auto still = other->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value()) << "another user's process was ended";
  ASSERT_TRUE(other->terminate());
  ASSERT_TRUE(other->wait());
}

// Every child, the URL opener included, gets our environment without the secrets and none of our
// descriptors; the opener is found on PATH only through absolute entries.
TEST(Process, ChildrenGetNoSecretsNoDescriptorsAndNoRelativeProgram) {
  test::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path work = dir.path() / "work";
  fs::create_directories(bin);
  fs::create_directories(work);
  const fs::path record = dir.path() / "opened.txt";
  // The fake opener records its arguments, its environment and its open descriptors.
  write_file(bin / "xdg-open",
             "#!/bin/sh\n{ echo \"argc=$#\"; printf 'arg=%s\\n' \"$@\"; env; ls /proc/$$/fd | sed 's/^/fd=/'; } > '" +
                 record.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // A program of the same name in the working folder, which a relative PATH entry would find first.
  write_file(work / "xdg-open", "#!/bin/sh\ntouch '" + (dir.path() / "planted-ran").string() + "'\n");
  fs::permissions(work / "xdg-open", fs::perms::owner_all);

  test::ScopedWorkingDir in(work);
  test::ScopedEnv path("PATH", ":.:" + bin.string() + ":/usr/bin:/bin");
  test::ScopedEnv google("VITE_GOOGLE_CLIENT_SECRET", "google-secret-1");
  test::ScopedEnv jira("VITE_JIRA_CLIENT_ID", "jira-id");
  test::ScopedEnv token("MY_API_TOKEN", "token-2");
  test::ScopedEnv password("db_password", "pw-3");
  test::ScopedEnv plain("OMBRELITH_PLAIN", "kept");
  // A descriptor this process holds open without close-on-exec.
  const int leaked = ::dup2(::open("/dev/null", O_RDONLY), 77);
  ASSERT_EQ(leaked, 77);

  const std::string url = "https://example.test/a b?x=1&y='2';$(touch /tmp/no)";
  auto opened = platform::open_url(url, platform::OpenWait::ForExit);
  ::close(leaked);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(fs::exists(dir.path() / "planted-ran"));

  const std::string seen = read_file(record);
  EXPECT_NE(seen.find("argc=1\narg=" + url + "\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("OMBRELITH_PLAIN=kept"), std::string::npos) << seen;
  for (const char* secret : {"google-secret-1", "jira-id", "token-2", "pw-3"})
    EXPECT_EQ(seen.find(secret), std::string::npos) << secret << " reached the child";
  EXPECT_EQ(seen.find("fd=77\n"), std::string::npos) << "a descriptor of ours reached the child";

  // Which names count as secrets.
  for (std::string_view name : {"VITE_SUPABASE_URL", "VITE_LINEAR_CLIENT_SECRET", "GITHUB_TOKEN", "Db_Password",
                                "OPENAI_API_KEY", "SSH_PRIVATE_KEY", "AWS_SECRET_ACCESS_KEY"})
    EXPECT_TRUE(platform::is_secret_variable(name)) << name;
  for (std::string_view name : {"PATH", "HOME", "DISPLAY", "LANG", "XDG_RUNTIME_DIR", "KEYBOARD"})
    EXPECT_FALSE(platform::is_secret_variable(name)) << name;
}

// The kernel's socket diagnostics and the /proc/net/ tables name the same listeners: a port's
// listeners on IPv4 and IPv6 loopback count, a socket bound there without listening and a listener
// on another port do not.
TEST(LocalhostListeners, KernelDiagnosticsAndTablesAgree) {
  auto open_socket = [](int family) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    int yes = 1;
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    return fd;
  };
  auto bind_v4 = [](int fd, const char* address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  };
  int v4 = open_socket(AF_INET);
  ASSERT_TRUE(bind_v4(v4, "127.0.0.1", 0));
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  ASSERT_EQ(::getsockname(v4, reinterpret_cast<sockaddr*>(&bound), &size), 0);
  const std::uint16_t port = ntohs(bound.sin_port);
  ASSERT_EQ(::listen(v4, 4), 0);
  int v6 = open_socket(AF_INET6);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(port);
  a6.sin6_addr = in6addr_loopback;
  bool have_v6 = ::bind(v6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && ::listen(v6, 4) == 0;
  int quiet = open_socket(AF_INET);  // bound, never listening
  ASSERT_TRUE(bind_v4(quiet, "127.0.0.2", port));
  int elsewhere = open_socket(AF_INET);
  ASSERT_TRUE(bind_v4(elsewhere, "127.0.0.1", 0));
  ASSERT_EQ(::listen(elsewhere, 4), 0);

  auto key = [](const std::vector<platform::ListeningSocket>& sockets) {
    std::set<std::pair<std::uint32_t, std::uint64_t>> keys;
    for (const auto& s : sockets) keys.emplace(s.uid, s.inode);
    return keys;
  };
  auto diagnosed = platform::localhost_listeners(port);
  auto tables = platform::localhost_listeners_from_tables(port);
  ASSERT_TRUE(diagnosed) << diagnosed.error();
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_EQ(diagnosed->size(), have_v6 ? 2U : 1U);
  EXPECT_EQ(key(*diagnosed), key(*tables));
  for (const auto& s : *diagnosed) EXPECT_EQ(s.uid, static_cast<std::uint32_t>(::geteuid()));
  for (int fd : {v4, v6, quiet, elsewhere}) ::close(fd);
}
