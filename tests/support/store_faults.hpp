// Stores that do not take a write, made for real: another process holding the store's write lock,
// a read-only folder (a bind mount in a private mount namespace), and a damaged file (a page of the
// reports table overwritten).
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace ombrelith::test {

// Another process holding the store in an exclusive transaction (BEGIN EXCLUSIVE) until release().
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& db);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool locked() const { return locked_; }
  void release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  int answer_fd_ = -1;
  bool locked_ = false;
};

// Moves the test process into a mount namespace of its own (once), where nothing mounted propagates
// back to the machine. Whether that worked (it needs root, or the right to make one).
bool private_mounts();

// `folder` mounted read-only over itself while the object lives; needs private_mounts().
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
};

// Overwrites one leaf page of the reports table (found with SQLite's dbstat table) in the middle of
// the table with 0xA5 bytes, as a failing disk might. The table must span several pages. Whether a
// page was found and overwritten.
bool smash_a_reports_page(const std::filesystem::path& db);

}  // namespace ombrelith::test
