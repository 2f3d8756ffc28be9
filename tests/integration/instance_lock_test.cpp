// The lock that keeps one agent per store, held by real child processes, and the local socket
// through which a later start reaches the running agent.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/file_lock.hpp"
#include "platform/local_socket.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

void write_file(const fs::path& path, const std::string& text, unsigned mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// A child process that runs `body` (which reports through `report`, a pipe to the parent) and then
// waits until it is killed. The parent reads the report line.
class Child {
 public:
  template <class Body>
  explicit Child(Body body) {
    int from_child[2];
    if (::pipe(from_child) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(from_child[0]);
      std::string line = body() + "\n";
      (void)::write(from_child[1], line.data(), line.size());
      for (;;) ::pause();
    }
    ::close(from_child[1]);
    char c = 0;
    while (report_.size() < 256 && ::read(from_child[0], &c, 1) == 1 && c != '\n') report_.push_back(c);
    ::close(from_child[0]);
  }
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& report() const { return report_; }
  // SIGKILL, and waits until it has ended.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string report_;
};

// In a child: tries the lock and keeps what it got until the child is killed.
std::string try_and_keep(const fs::path& file) {
  auto* attempt = new auto(platform::try_lock_file(file));
  return !*attempt ? "error " + attempt->error() : (*attempt)->lock ? "taken" : "held";
}

// Accepts one connection on `listener`, reads its request line and answers `reply`.
std::thread serve_one(int listener, std::string reply) {
  return std::thread([listener, reply] {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10'000) != 1) return;
    int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char c = 0;
    while (request.size() < 64 && ::read(connection, &c, 1) == 1 && c != '\n') request.push_back(c);
    if (request == "ping") (void)::write(connection, reply.data(), reply.size());
    ::close(connection);
  });
}

}  // namespace

TEST(FileLock, OneHolderAtATimeAndAKilledHolderLetsGo) {
  test::TempDir dir;
  fs::path file = dir.path() / "dev-agent.db.instance.lock";
  write_file(file, "left by an older version", 0644);

  Child holder([&] { return try_and_keep(file); });
  ASSERT_EQ(holder.report(), "taken");
  // The file is owner-only now and names its holder, which another process finds.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(test::read_file(file), std::to_string(holder.pid()) + "\n");
  auto attempt = platform::try_lock_file(file);
  ASSERT_TRUE(attempt) << attempt.error();
  EXPECT_FALSE(attempt->lock);
  EXPECT_EQ(attempt->holder_pid, holder.pid());

  // Killed with no chance to clean up: the lock goes with it.
  holder.kill();
  attempt = platform::try_lock_file(file);
  ASSERT_TRUE(attempt) << attempt.error();
  EXPECT_TRUE(attempt->lock);
  EXPECT_EQ(test::read_file(file), std::to_string(::getpid()) + "\n");
  // And this process now keeps out the next one.
  Child late([&] { return try_and_keep(file); });
  EXPECT_EQ(late.report(), "held");
}

TEST(FileLock, RefusesAnythingButARegularFileOfTheUsers) {
  test::TempDir dir;
  fs::path target = dir.path() / "elsewhere";
  write_file(target, "someone's file", 0644);
  fs::path missing = dir.path() / "not-there";
  fs::path linked = dir.path() / "linked.lock";
  fs::create_symlink(target, linked);
  fs::path dangling = dir.path() / "dangling.lock";
  fs::create_symlink(missing, dangling);
  fs::path fifo = dir.path() / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path folder = dir.path() / "folder.lock";
  fs::create_directory(folder);

  struct Case {
    fs::path file;
    std::string message;
  };
  std::vector<Case> cases = {
      {linked, linked.string() + " is a symbolic link"},
      {dangling, dangling.string() + " is a symbolic link"},
      {fifo, fifo.string() + " is not a regular file"},
      {folder, "cannot open " + folder.string() + ": Is a directory"},
  };
  if (::getuid() == 0) {  // only root can give a file away
    fs::path foreign = dir.path() / "foreign.lock";
    write_file(foreign, "", 0600);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.push_back({foreign, foreign.string() + " belongs to another user"});
  }
  for (const auto& c : cases) {
    auto attempt = platform::try_lock_file(c.file);
    ASSERT_FALSE(attempt) << c.file;
    EXPECT_EQ(attempt.error(), c.message);
  }
  // Nothing was followed: the link's target is as it was, and the dangling one's was not made.
  EXPECT_EQ(test::read_file(target), "someone's file");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(missing));
}

TEST(LocalSocket, AnswersTheOwnerAndReplacesASocketLeftBehind) {
  test::TempDir dir;
  // A path longer than a socket address holds is reached through its folder.
  fs::path deep = dir.path() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  for (const fs::path& path : {dir.path() / "agent.sock", deep / "agent.sock"}) {
    mode_t old_mask = ::umask(022);
    auto listener = platform::listen_local_socket(path);
    ::umask(old_mask);
    ASSERT_TRUE(listener) << listener.error();
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_TRUE(fs::is_socket(path));
    std::thread server = serve_one(listener->get(), "pong\n");
    auto answer = platform::ask_local_socket(path, "ping\n", 10s);
    server.join();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong\n");

    // Its listener gone (the socket file stays): nobody answers, and the next listener takes the
    // place over.
    listener->reset();
    auto refused = platform::ask_local_socket(path, "ping\n", 10s);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();
    auto next = platform::listen_local_socket(path);
    ASSERT_TRUE(next) << next.error();
    server = serve_one(next->get(), "pong again\n");
    answer = platform::ask_local_socket(path, "ping\n", 10s);
    server.join();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong again\n");
  }
}

TEST(LocalSocket, ALeftOverFileIsKeptAndASilentListenerIsNotWaitedForForever) {
  test::TempDir dir;
  fs::path target = dir.path() / "elsewhere";
  write_file(target, "keep", 0600);
  fs::path file = dir.path() / "file.sock";
  write_file(file, "keep", 0600);
  fs::path link = dir.path() / "link.sock";
  fs::create_symlink(target, link);
  for (const fs::path& path : {file, link}) {
    auto listener = platform::listen_local_socket(path);
    ASSERT_FALSE(listener) << path;
    EXPECT_EQ(listener.error(), path.string() + " is in the way: it is not a socket");
  }
  EXPECT_EQ(test::read_file(file), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_file(target), "keep");

  // A listener that never accepts: the request waits in its queue, and the answer never comes.
  auto listener = platform::listen_local_socket(dir.path() / "silent.sock");
  ASSERT_TRUE(listener) << listener.error();
  auto answer = platform::ask_local_socket(dir.path() / "silent.sock", "ping\n", 100ms);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "no answer in time");
}

TEST(LocalSocket, AListenerOfAnotherUserIsNotAsked) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0711);
  fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  fs::path path = shared / "agent.sock";
  Child other([&]() -> std::string {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) return "cannot change user";
    auto listener = platform::listen_local_socket(path);
    if (!listener) return "error " + listener.error();
    (void)listener->release();  // kept open until the child is killed
    return "listening";
  });
  ASSERT_EQ(other.report(), "listening");
  auto answer = platform::ask_local_socket(path, "ping\n", 10s);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), path.string() + " is served by another user (uid 65534)");
}
