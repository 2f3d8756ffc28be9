// The local model server: project search, start with a fake llama-server, early exits, stop, and
// the health check against a fixture on 127.0.0.1:8080.
// RESOURCE_LOCK: port-8080
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include "core/json.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/command_table.hpp"
#include "model/analysis_request.hpp"
#include "model/model_server.hpp"
#include "platform/trust.hpp"
#include "store/schema.hpp"
#include "support/fixture_server.hpp"
#include "support/output_recorder.hpp"
#include "support/temp_home.hpp"
#include "sync/cloud_sync.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FixtureReply;
using test::FixtureServer;

namespace {

using test::read_file;

void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

using test::eventually;

// The end of Start's message when no project folder qualifies.
constexpr const char* kWhereTheModelFolderGoes =
    " Put local_llm/ in the project folder the agent is started from, or next to the agent's executable.";

bool process_gone(int pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// A project folder with local_llm, its bin folder, the model files and the log folder; the fake
// server is a shell script given as its body.
struct Project {
  test::TempDir dir;
  fs::path root() const { return dir.path(); }
  fs::path bin() const { return root() / "local_llm" / "bin"; }
  fs::path model() const { return root() / "local_llm" / model::kModelFile; }
  fs::path projector() const { return root() / "local_llm" / model::kProjectorFile; }
  fs::path server() const { return bin() / "llama-server"; }
  fs::path log() const { return root() / "apps" / "agent" / "shell" / "server.log"; }

  explicit Project(const std::string& script_body) {
    fs::create_directories(bin());
    fs::create_directories(log().parent_path());
    write_file(model(), "gguf");
    write_file(projector(), "gguf");
    write_file(server(), "#!/bin/sh\n" + script_body);
    fs::permissions(server(), fs::perms::owner_all);
  }
};

// Records its arguments, working folder and process id in its own folder, writes to both output
// streams, then serves until it is killed.
const char* kRecordingServer =
    "printf '%s\\n' \"$@\" > args.txt\n"
    "pwd > cwd.txt\n"
    "echo 'to stdout'\n"
    "echo 'to stderr' >&2\n"
    "echo $$ > pid.tmp && mv pid.tmp pid.txt\n"
    "exec sleep 300\n";

class ModelServer : public testing::Test {
 protected:
  void TearDown() override { model::stop_server(held_); }
  model::ModelServerProcess held_;
};

}  // namespace

TEST(ModelServerSearch, FoldersInOrderWithTheirLimits) {
  auto folders =
      model::project_search_folders(fs::path("/a/b/c/d/e/f/g/agent"), fs::path("/w/x/y/z/v"), "/opt/fallback");
  std::vector<fs::path> expected = {"/a/b/c/d/e/f/g", "/a/b/c/d/e/f", "/a/b/c/d/e", "/a/b/c/d", "/a/b/c",       "/a/b",
                                    "/w/x/y/z/v",     "/w/x/y/z",     "/w/x/y",     "/w/x",     "/opt/fallback"};
  EXPECT_EQ(folders, expected);
  // The walk stops at the top; no executable and no fallback leave only the working folder's part.
  EXPECT_EQ(model::project_search_folders(fs::path("/opt/agent"), std::nullopt, ""),
            (std::vector<fs::path>{"/opt", "/"}));
  EXPECT_EQ(model::project_search_folders(fs::path("agent"), fs::path("/w"), ""),
            (std::vector<fs::path>{".", "/w", "/"}));
  EXPECT_EQ(model::project_search_folders(std::nullopt, fs::path("/"), ""), (std::vector<fs::path>{"/"}));

  test::TempDir dir;
  fs::create_directories(dir.path() / "near" / "local_llm");
  fs::create_directories(dir.path() / "far" / "local_llm");
  write_file(dir.path() / "far" / "local_llm" / "bin", "a file counts too");
  fs::create_directories(dir.path() / "linked-target" / "bin");
  fs::create_directories(dir.path() / "linked");
  fs::create_directory_symlink(dir.path() / "linked-target", dir.path() / "linked" / "local_llm");
  EXPECT_EQ(model::find_project_root({dir.path() / "near", dir.path() / "far"}), dir.path() / "far");
  EXPECT_EQ(model::find_project_root({dir.path() / "linked"}), dir.path() / "linked");
  EXPECT_EQ(model::find_project_root({dir.path() / "near", dir.path() / "none"}), std::nullopt);
}

TEST(ModelServerSearch, TailCountsCharactersNotBytes) {
  EXPECT_EQ(model::tail_chars("short"), "short");
  EXPECT_EQ(model::tail_chars("", 3), "");
  EXPECT_EQ(model::tail_chars("a\u00E9\u20AC\U0001F600", 3), "\u00E9\u20AC\U0001F600");
}

TEST_F(ModelServer, StartsWithTheFixedCommandLineAndKeepsTheServerUntilStopped) {
  Project p(kRecordingServer);
  auto started = model::start_server(held_, {p.root()});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(json::to_text(*started), R"({"model":"Qwen3-VL-2B-Instruct","pid":"managed","status":"started"})");

  ASSERT_TRUE(eventually([&] { return fs::exists(p.bin() / "pid.txt"); }));
  int pid = std::stoi(read_file(p.bin() / "pid.txt"));
  EXPECT_EQ(read_file(p.bin() / "args.txt"),
            "-m\n" + p.model().string() + "\n--mmproj\n" + p.projector().string() +
                "\n--port\n8080\n--ctx-size\n4096\n--parallel\n2\n--threads\n2\n--n-gpu-layers\n50\n");
  EXPECT_EQ(read_file(p.bin() / "cwd.txt"), fs::canonical(p.bin()).string() + "\n");
  EXPECT_EQ(read_file(p.log()), "to stdout\nto stderr\n");
  EXPECT_EQ(fs::status(p.log()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Detached at lower priority: its own session, nice +10.
  errno = 0;
  int ours = getpriority(PRIO_PROCESS, 0);
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), std::min(ours + 10, 19));

  // A second start finds the held server and starts nothing.
  fs::remove(p.bin() / "pid.txt");
  auto again = model::start_server(held_, {p.root()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(json::to_text(*again), R"({"message":"Server is already running","status":"already_running"})");
  EXPECT_FALSE(fs::exists(p.bin() / "pid.txt"));

  EXPECT_TRUE(model::stop_server(held_));
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(held_.child.has_value());
}

TEST_F(ModelServer, MissingFilesAreNamedInOrder) {
  // Without a model folder the message names each folder looked in once, in search order, and
  // where the folder belongs.
  test::TempDir empty, other;
  auto none = model::start_server(held_, {empty.path(), other.path(), empty.path()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "Could not find project root (local_llm/bin not found). Run setup_llm.py first. "
            "Looked for local_llm/bin in: " +
                empty.path().string() + ", " + other.path().string() + "." + kWhereTheModelFolderGoes);
  auto nowhere = model::start_server(held_, {});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), std::string("Could not find project root (local_llm/bin not found). Run setup_llm.py "
                                         "first. No folder to look in.") +
                                 kWhereTheModelFolderGoes);

  struct Case {
    std::vector<std::string> remove;
    std::string missing;  // which path the message names
    std::string message;
  } cases[] = {
      {{"server", "model"}, "server", "llama-server not found at {}. Run setup_llm.py first."},
      {{"model", "projector"}, "model", "Model not found at {}. Run setup_llm.py first."},
      {{"projector"}, "projector", "Vision projector not found at {}. Run setup_llm.py first."},
  };
  for (const auto& c : cases) {
    Project p(kRecordingServer);
    auto path_of = [&](const std::string& what) {
      return what == "server" ? p.server() : what == "model" ? p.model() : p.projector();
    };
    for (const auto& r : c.remove) fs::remove(path_of(r));
    auto result = model::start_server(held_, {p.root()});
    ASSERT_FALSE(result) << c.missing;
    std::string expected = c.message;
    expected.replace(expected.find("{}"), 2, path_of(c.missing).string());
    EXPECT_EQ(result.error(), expected);
    EXPECT_FALSE(held_.child.has_value());
  }
}

TEST_F(ModelServer, EarlyExitReportsTheCodeAndTheLogTail) {
  // 5000 characters, every seventh two bytes long: the tail is the last 1200 characters.
  std::vector<std::string> characters;
  for (int i = 0; i < 5000; ++i)
    characters.push_back(i % 7 == 0 ? "\u00E9" : std::string(1, static_cast<char>('a' + i % 26)));
  std::string whole, tail;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    whole += characters[i];
    if (i >= characters.size() - 1200) tail += characters[i];
  }
  {
    Project p("cat ../log-source.txt\nexit 3\n");
    write_file(p.root() / "local_llm" / "log-source.txt", whole);
    auto result = model::start_server(held_, {p.root()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "llama-server exited during startup (code: Some(3)). \nLog tail: " + tail);
    EXPECT_FALSE(held_.child.has_value());
  }
  {
    Project p("exit 0\n");
    auto result = model::start_server(held_, {p.root()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "llama-server exited during startup (code: Some(0)). See apps/agent/shell/server.log");
  }
  {
    // A missing log folder is made, so the output is still captured.
    Project p("echo kept\nexit 1\n");
    fs::remove_all(p.root() / "apps");
    auto result = model::start_server(held_, {p.root()});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "llama-server exited during startup (code: Some(1)). \nLog tail: kept\n");
  }
}

// A model folder or server that someone else could have placed or changed is passed over, with the
// reason in the message, and the search goes on.
TEST_F(ModelServer, UntrustedModelFoldersAreSkippedWithTheirReason) {
  struct Case {
    const char* what;
    std::function<void(const Project&)> spoil;
    const char* spoiled;  // the path the message names, relative to the project
    const char* reason;
    bool needs_root;
  };
  const Case cases[] = {
      {"group-writable model folder",
       [](const Project& p) { fs::permissions(p.root() / "local_llm", fs::perms::group_write, fs::perm_options::add); },
       "local_llm", "writable by group or others", false},
      {"world-writable bin folder",
       [](const Project& p) { fs::permissions(p.bin(), fs::perms::others_write, fs::perm_options::add); },
       "local_llm/bin", "writable by group or others", false},
      {"world-writable server",
       [](const Project& p) { fs::permissions(p.server(), fs::perms::others_write, fs::perm_options::add); },
       "local_llm/bin/llama-server", "writable by group or others", false},
      {"model folder planted by another user",
       [](const Project& p) {
         for (const auto& path : {p.root() / "local_llm", p.bin(), p.server()})
           ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
       },
       "local_llm", "owned by another user", true},
  };
  for (const auto& c : cases) {
    if (c.needs_root && getuid() != 0) continue;
    Project planted(kRecordingServer);
    c.spoil(planted);
    const std::string skipped = "Skipped " + (planted.root() / c.spoiled).string() + ": " + c.reason + ".";

    auto alone = model::start_server(held_, {planted.root()});
    ASSERT_FALSE(alone) << c.what;
    EXPECT_EQ(alone.error(),
              "Could not find project root (local_llm/bin not found). Run setup_llm.py first. "
              "Looked for local_llm/bin in: " +
                  planted.root().string() + ". " + skipped + kWhereTheModelFolderGoes)
        << c.what;
    EXPECT_FALSE(fs::exists(planted.bin() / "pid.txt")) << c.what;

    // A sound project further up is found and started instead.
    Project own(kRecordingServer);
    auto search = model::search_project_root({planted.root(), own.root()});
    EXPECT_EQ(search.root, own.root()) << c.what;
    EXPECT_EQ(search.skipped, std::vector<std::string>{skipped}) << c.what;
  }
}

TEST_F(ModelServer, TheServerLogIsOwnerOnlyAndNeverFollowsALink) {
  Project p("echo written\nexit 1\n");
  test::TempDir elsewhere;
  const fs::path victim = elsewhere.path() / "victim.txt";
  write_file(victim, "keep me");
  fs::create_symlink(victim, p.log());
  auto result = model::start_server(held_, {p.root()});
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(victim), "keep me");
}

// Without a held server, stop ends the user's processes running this project's server, and spares
// another user's copy and any other program that is merely named llama-server.
TEST_F(ModelServer, StopWithoutAHeldServerEndsOnlyThisProjectsServer) {
  Project p("");
  fs::remove(p.server());
  fs::copy_file(fs::canonical("/bin/sleep"), p.server());
  fs::permissions(p.server(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(p.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  auto spawn = [](const fs::path& program, std::vector<std::string> prefix = {}) {
    platform::ProcessOptions o;
    o.program = prefix.empty() ? program.string() : prefix.front();
    o.args = prefix.empty() ? std::vector<std::string>{} : std::vector<std::string>(prefix.begin() + 1, prefix.end());
    if (!prefix.empty()) o.args.push_back(program.string());
    o.args.push_back("300");
    auto child = platform::ChildProcess::spawn(o);
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  };
  auto own = spawn(p.server());

  // A foreign llama-server: another program under the same name.
  test::TempDir foreign_dir;
  const fs::path foreign = foreign_dir.path() / "llama-server";
  fs::copy_file(fs::canonical("/bin/sleep"), foreign);
  fs::permissions(foreign, fs::perms::owner_all);
  auto bystander = spawn(foreign);

  std::optional<platform::ChildProcess> other;
  if (getuid() == 0 && platform::find_in_path("setpriv")) {
    other = spawn(p.server(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      return fs::read_symlink("/proc/" + std::to_string(other->id()) + "/exe", ec) == fs::canonical(p.server());
    }));
  }

  // Only the held server: a process found by its name is never ended that way.
  EXPECT_FALSE(model::stop_held_server(held_));
  auto before = own.try_wait();
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value()) << "a server this agent does not hold was ended";

  EXPECT_TRUE(model::stop_server(held_, {p.root()}));
  auto status = own.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  for (auto* survivor : {&bystander, other ? &*other : nullptr}) {
    if (survivor == nullptr) continue;
    auto still = survivor->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value()) << "a process that is not this user's server was ended";
    ASSERT_TRUE(survivor->terminate());
    ASSERT_TRUE(survivor->wait());
  }
  // Nothing to end, or no project at all: still true.
  EXPECT_TRUE(model::stop_server(held_, {p.root()}));
  test::TempDir empty;
  EXPECT_TRUE(model::stop_server(held_, {empty.path()}));
}

// Sign-out ends the server that the agent holds, even when no capture runs (a Start cancelled while
// it waited for the server's health); a sign-out that fails leaves it running.
TEST_F(ModelServer, SignOutEndsTheHeldServer) {
  test::TempHome home;
  Project p(kRecordingServer);
  commands::AppState state;
  commands::App app{state, [](commands::Task t) { t(); }, [](commands::Task t) { t(); },
                    [](std::string_view, std::string) {}};
  auto logout = [&] { return commands::command_table().find("logout")->handler(json::Json::object(), app); };
  ASSERT_TRUE(model::start_server(state.model_server, {p.root()}));
  ASSERT_TRUE(eventually([&] { return fs::exists(p.bin() / "pid.txt"); }));
  int pid = std::stoi(read_file(p.bin() / "pid.txt"));

  // No store to sign out of yet: the sign-out fails and the server keeps running.
  EXPECT_FALSE(logout());
  EXPECT_FALSE(process_gone(pid));
  EXPECT_TRUE(state.model_server.child.has_value());

  fs::create_directories(home.store_dir());
  store::prepare_store(home.store_file());
  EXPECT_EQ(logout(), "null");
  EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
  EXPECT_FALSE(state.model_server.child.has_value());
  EXPECT_EQ(logout(), "null");  // nothing held: nothing to end
}

TEST_F(ModelServer, AServerThatDiesLaterIsCollectedAndReportedWithItsLogTail) {
  Project p("echo 'loading model'\necho 'bind: Address already in use' >&2\nsleep 3\nexit 1\n");
  auto started = model::start_server(held_, {p.root()});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(held_.child.has_value());

  // Alive: the health check says only that nothing answers.
  auto alive = model::check_model_server_health(held_);
  ASSERT_TRUE(alive);
  EXPECT_EQ(json::to_text(*alive), R"({"installed":true,"online":false})");

  std::optional<json::Json> status;
  ASSERT_TRUE(eventually(
      [&] {
        status = *model::check_model_server_health(held_);
        return status->contains("exited");
      },
      15s));
  EXPECT_EQ(
      json::to_text(*status),
      R"({"error":"llama-server exited (code: Some(1)). \nLog tail: loading model\nbind: Address already in use\n",)"
      R"("exited":true,"installed":true,"online":false})");
  EXPECT_FALSE(held_.child.has_value()) << "the dead child is collected";

  // A dead server is not running: the next start starts a new one instead of "already_running".
  auto again = model::start_server(held_, {p.root()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["status"], "started");
  EXPECT_FALSE(model::check_model_server_health(held_)->contains("exited")) << "a new start forgets the old end";
  model::stop_server(held_);

  // A stop after the end clears the report too.
  ASSERT_TRUE(model::start_server(held_, {p.root()}));
  ASSERT_TRUE(eventually([&] { return model::check_model_server_health(held_)->contains("exited"); }, 15s));
  model::stop_server(held_);
  EXPECT_FALSE(model::check_model_server_health(held_)->contains("exited"));
}

TEST_F(ModelServer, AServerLeftRunningOnTheModelPortIsAdoptedOnlyWhenItIsThisUsersOwn) {
  // Stand-ins that really listen: copies of the Python interpreter, one as this project's server,
  // one as another program, each serving the model port when started by hand.
  Project p("");
  fs::remove(p.server());
  fs::copy_file(fs::canonical("/usr/bin/python3"), p.server());
  fs::permissions(p.server(), fs::perms::owner_all);
  test::TempDir foreign_dir;
  const fs::path foreign = foreign_dir.path() / "llama-server";
  fs::copy_file(fs::canonical("/usr/bin/python3"), foreign);
  fs::permissions(foreign, fs::perms::owner_all);
  auto listen_on_model_port = [](const fs::path& program) {
    platform::ProcessOptions o;
    o.program = program.string();
    o.args = {"-c",
              "import socket, time\n"
              "s = socket.socket()\n"
              "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
              "s.bind(('127.0.0.1', 8080))\n"
              "s.listen()\n"
              "time.sleep(300)\n"};
    o.in = platform::Stdio::null();
    auto child = platform::ChildProcess::spawn(o);
    EXPECT_TRUE(child) << child.error();
    EXPECT_TRUE(eventually([] { return platform::localhost_listeners(8080)->size() == 1; }, 15s));
    return std::move(*child);
  };

  {
    // Another program of the same name on the port: not adopted; the start goes on and fails.
    auto bystander = listen_on_model_port(foreign);
    auto result = model::start_server(held_, {p.root()});
    EXPECT_FALSE(result && (*result)["status"] == "already_running");
    EXPECT_FALSE(held_.adopted.has_value());
    model::stop_server(held_);
    auto still = bystander.try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value()) << "another program was ended";
    ASSERT_TRUE(bystander.terminate());
    ASSERT_TRUE(bystander.wait());
    ASSERT_TRUE(eventually([] { return platform::localhost_listeners(8080)->empty(); }, 15s));
  }

  auto left_over = listen_on_model_port(p.server());
  auto result = model::start_server(held_, {p.root()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(json::to_text(*result), R"({"message":"Server is already running","status":"already_running"})");
  ASSERT_TRUE(held_.adopted.has_value());
  EXPECT_EQ(held_.adopted->id(), left_over.id());
  EXPECT_FALSE(held_.child.has_value());
  // A second start finds it held.
  EXPECT_EQ((*model::start_server(held_, {p.root()}))["status"], "already_running");

  EXPECT_TRUE(model::stop_server(held_));
  auto status = left_over.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_FALSE(held_.adopted.has_value());
}

TEST(CheckOllama, MapsTheHealthAnswer) {
  {
    FixtureServer server(8080);
    server.reply("GET", "/health", FixtureReply::json(R"({"status":"ok"})"));
    auto status = model::check_model_server_health();
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_text(*status),
              R"({"hasVisionModel":true,"installed":true,"models":["Qwen3-VL-2B-Instruct"],"online":true})");
    EXPECT_EQ(server.requests().at(0).path, "/health");
  }
  {
    FixtureServer server(8080);
    server.reply("GET", "/health", FixtureReply::json(R"({"error":"loading model"})", 503));
    auto status = model::check_model_server_health();
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_text(*status),
              R"({"error":"Local server status: 503 Service Unavailable","installed":true,"online":false})");
  }
  {
    FixtureServer server(8080);
    server.reply("GET", "/health", FixtureReply::hang());
    auto status = model::check_model_server_health();
    ASSERT_TRUE(status);
    EXPECT_EQ(json::to_text(*status), R"({"installed":true,"online":false})");
  }
  auto offline = model::check_model_server_health();
  ASSERT_TRUE(offline);
  EXPECT_EQ(json::to_text(*offline), R"({"installed":true,"online":false})");
}

namespace {

// A model server of user 65534 on port 8080 (IPv4 loopback, or every IPv6 address): a child that
// drops to that user, listens, reports ready on `ready`, then answers every connection with an
// empty JSON object and writes one byte to `seen` for it. Nothing but system calls after the fork.
pid_t serve_as_another_user(bool ipv6, int ready, int seen) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
  int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(8080);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(8080);
  v6.sin6_addr = in6addr_any;
  int bound = ipv6 ? ::bind(fd, reinterpret_cast<sockaddr*>(&v6), sizeof v6)
                   : ::bind(fd, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  if (fd < 0 || bound != 0 || ::listen(fd, 8) != 0) ::_exit(2);
  if (::write(ready, "1", 1) != 1) ::_exit(3);
  static const char kReply[] =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  char request[65536];
  for (;;) {
    int conn = ::accept(fd, nullptr, nullptr);
    if (conn < 0) continue;
    (void)!::write(seen, "R", 1);
    (void)!::read(conn, request, sizeof request);
    (void)!::write(conn, kReply, sizeof kReply - 1);
    ::close(conn);
  }
}

}  // namespace

// Whoever listens on the model port receives the screenshots and writes the reports: a server of
// another user there counts as not running, for the health check, the analysis and the summary,
// with the reason in the log, and no request reaches it. Root and the user's own servers are used.
TEST(ModelPort, AServerOfAnotherUserIsNeitherAskedNorSentAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "listening as another user needs root";
  for (bool ipv6 : {false, true}) {
    SCOPED_TRACE(ipv6 ? "IPv6" : "IPv4");
    int ready[2];
    int seen[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(seen, O_CLOEXEC), 0);
    pid_t pid = serve_as_another_user(ipv6, ready[1], seen[1]);
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    ::close(seen[1]);
    char byte = 0;
    bool listening = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (listening) {
      test::OutputRecorder out(1);
      auto health = model::check_model_server_health();
      ASSERT_TRUE(health);
      EXPECT_EQ(json::to_text(*health), R"({"installed":true,"online":false})");
      auto analysis = model::analyze_screenshot("AAAA", "General");
      ASSERT_FALSE(analysis);
      EXPECT_EQ(analysis.error(), "Request failed: the server on port 8080 is held by another user (uid 65534)");
      auto summary = sync::summarize("- a task", std::chrono::seconds(5));
      ASSERT_FALSE(summary);
      EXPECT_EQ(summary.error(),
                "Summary generation failed: the server on port 8080 is held by another user (uid 65534)");
      std::string log = out.stop();
      EXPECT_NE(log.find("[Model] Not using the local model server: the server on port 8080 is held by another user "
                         "(uid 65534)\n"),
                std::string::npos)
          << log;
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(::read(seen[0], &byte, 1), 0) << "a request reached the other user's server";
    ::close(seen[0]);
    // IPv6 may be missing from the machine; IPv4 loopback never is.
    if (!listening && !ipv6) ADD_FAILURE() << "the other user's server could not listen (exit " << status << ")";
  }

  // Root's server (this test's own) is used.
  FixtureServer own(8080);
  own.reply("GET", "/health", FixtureReply::json(R"({"status":"ok"})"));
  auto health = model::check_model_server_health();
  ASSERT_TRUE(health);
  EXPECT_EQ((*health)["online"], true);
}
