#include "support/git_repo.hpp"

#include <stdexcept>

#include "platform/process.hpp"

namespace ombrelith::test {

void run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  platform::ProcessOptions o;
  o.program = "git";
  o.args = {"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c", "init.defaultBranch=main"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.working_dir = dir;
  o.in = platform::Stdio::null();
  o.out = platform::Stdio::pipe();
  o.err = platform::Stdio::pipe();
  auto child = platform::ChildProcess::spawn(o);
  if (!child) throw std::runtime_error("git: " + child.error());
  auto out = child->wait_with_output();
  if (!out) throw std::runtime_error("git: " + out.error());
  if (!out->status.success()) throw std::runtime_error("git failed: " + out->err);
}

void make_git_repo(const std::filesystem::path& dir, const std::string& branch) {
  std::filesystem::create_directories(dir);
  run_git(dir, {"init", "-q"});
  run_git(dir, {"commit", "-q", "--allow-empty", "-m", "first"});
  run_git(dir, {"switch", "-q", "-c", branch});
}

}  // namespace ombrelith::test
