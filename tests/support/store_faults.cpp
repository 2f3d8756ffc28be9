// Real store faults for the tests.
#include "support/store_faults.hpp"

#include <sched.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace ombrelith::test {

LockHolder::LockHolder(const std::filesystem::path& db) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    const char* script =
        "import signal, sqlite3, sys\n"
        "signal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
        "db = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "db.execute('BEGIN EXCLUSIVE')\n"
        "sys.stdout.write('locked\\n')\n"
        "sys.stdout.flush()\n"
        "sys.stdin.read()\n";
    execl("/usr/bin/python3", "python3", "-c", script, db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  release_fd_ = to_child[1];
  // The child's answer is read up to its line end, and the pipe stays open until release, so the
  // child never writes into a closed pipe and drops the lock early.
  answer_fd_ = from_child[0];
  std::string answer;
  char c = 0;
  while (answer.size() < 16 && read(answer_fd_, &c, 1) == 1 && c != '\n') answer.push_back(c);
  locked_ = answer == "locked";
}

LockHolder::~LockHolder() { release(); }

void LockHolder::release() {
  if (release_fd_ >= 0) close(release_fd_);
  release_fd_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
  if (answer_fd_ >= 0) close(answer_fd_);
  answer_fd_ = -1;
}

bool private_mounts() {
  static const bool made = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    // Nothing mounted here propagates back to the rest of the machine.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return made;
}

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
  mounted_ = true;
  if (mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
}

ReadOnlyFolder::~ReadOnlyFolder() {
  if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool smash_a_reports_page(const std::filesystem::path& db) {
  std::vector<std::int64_t> leaves;
  std::int64_t page_size = 0;
  {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(c);
      return false;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT pageno FROM dbstat WHERE name = 'reports' AND pagetype = 'leaf' ORDER BY pageno",
                           -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) leaves.push_back(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    if (sqlite3_prepare_v2(c, "PRAGMA page_size", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      page_size = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(c);
  }
  if (leaves.size() < 3 || page_size <= 0) return false;
  std::int64_t page = leaves[leaves.size() / 2];
  std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>((page - 1) * page_size));
  std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return static_cast<bool>(f.flush());
}

}  // namespace ombrelith::test
