#include "support/temp_home.hpp"

#include <cstdlib>
#include <stdexcept>

namespace ombrelith::test {
namespace {

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrelith-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::optional<std::string> get(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)), old_(get(name_)) {
  put(name_, value);
}
ScopedEnv::~ScopedEnv() { put(name_, old_); }

TempHome::TempHome() : root_(make_temp_dir()) {
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DESKTOP_DIR"})
    saved_[name] = get(name);
  put("HOME", root_.string());
  put("XDG_DATA_HOME", std::nullopt);
  put("XDG_CONFIG_HOME", (root_ / ".config").string());
  put("XDG_CACHE_HOME", (root_ / ".cache").string());
  put("XDG_DESKTOP_DIR", std::nullopt);
}

TempHome::~TempHome() {
  for (const auto& [name, value] : saved_) put(name, value);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace ombrelith::test
