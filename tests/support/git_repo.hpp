// Real git repositories in temporary folders, and a scoped change of the working folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ombrelith::test {

// Runs git in `dir` with a fixed test identity; throws with git's error output when it fails.
void run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// A repository in `dir` (created when missing) with one commit, checked out on `branch`.
void make_git_repo(const std::filesystem::path& dir, const std::string& branch);

// Makes `dir` the working folder for the scope.
class ScopedWorkingDir {
 public:
  explicit ScopedWorkingDir(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedWorkingDir() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
  }
  ScopedWorkingDir(const ScopedWorkingDir&) = delete;
  ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

 private:
  std::filesystem::path before_;
};

}  // namespace ombrelith::test
