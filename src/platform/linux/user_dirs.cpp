// XDG user folders on Linux, read from the environment and from user-dirs.dirs.
//
// user-dirs.dirs holds shell-style lines: XDG_DOWNLOAD_DIR="$HOME/Downloads". Only the two forms
// that file defines are accepted: a path under "$HOME" (or "${HOME}") and an absolute path.
#include "platform/user_dirs.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace ombrelith::platform {
namespace {

std::optional<std::filesystem::path> config_dir() {
  if (auto v = get_env("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

// The value of one `KEY="value"` line, with \" and \\ unescaped; nothing when the line is not one.
std::optional<std::string> quoted_value(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  if (!line.starts_with("=\"")) return std::nullopt;
  line.remove_prefix(2);
  std::string value;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      value.push_back(line[++i]);
    } else if (c == '"') {
      return value;
    } else {
      value.push_back(c);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve(const std::string& value) {
  for (std::string_view prefix : {"$HOME", "${HOME}"}) {
    if (!value.starts_with(prefix) || (value.size() > prefix.size() && value[prefix.size()] != '/')) continue;
    auto home = home_dir();
    if (!home) return std::nullopt;
    std::string rest = value.substr(prefix.size());
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    return rest.empty() ? *home : *home / rest;
  }
  if (!value.empty() && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> xdg_user_dir(std::string_view name) {
  std::string key = "XDG_" + std::string(name) + "_DIR";
  if (auto v = get_env(key); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  auto config = config_dir();
  if (!config) return std::nullopt;
  std::ifstream in(*config / "user-dirs.dirs");
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(in, line);) {
    if (auto value = quoted_value(line, key)) found = resolve(*value);  // the last line for a key counts
  }
  return found;
}

std::optional<std::filesystem::path> download_dir() {
  auto dir = xdg_user_dir("DOWNLOAD");
  if (!dir) {
    auto home = home_dir();
    if (!home) return std::nullopt;
    dir = *home / "Downloads";
  }
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  return dir;
}

}  // namespace ombrelith::platform
