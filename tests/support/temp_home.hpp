// A temporary HOME with XDG folders inside it, restored when the test ends.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ombrelith::test {

// Sets an environment variable for the scope, restoring the earlier value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / ".local" / "share"; }
  std::filesystem::path store_dir() const { return data_dir() / "Ombrelith"; }
  std::filesystem::path store_file() const { return store_dir() / "dev-agent.db"; }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A fresh empty folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace ombrelith::test
