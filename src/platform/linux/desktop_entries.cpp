// Program names from installed desktop entries (freedesktop.org Desktop Entry Specification).
#include "platform/linux/desktop_entries.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace ombrelith::platform {
namespace fs = std::filesystem;
namespace {

struct Entry {
  std::string name;
  std::string exec;
  bool application = false;
  bool hidden = false;
};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// A string value's escapes: \s \n \t \r \\.
std::string unescape_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out.push_back(v[i]);
      continue;
    }
    switch (v[++i]) {
      case 's':
        out.push_back(' ');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back(v[i]);
        break;  // \\ and, leniently, any other character
    }
  }
  return out;
}

// The keys of the [Desktop Entry] group that matter here.
Entry read_entry(const fs::path& file) {
  Entry e;
  std::ifstream in(file);
  std::string line;
  bool in_main_group = false;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.front() == '[') {
      in_main_group = l == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    const auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(l.substr(0, eq));
    const std::string_view value = trim(l.substr(eq + 1));
    if (key == "Name")
      e.name = unescape_value(value);
    else if (key == "Exec")
      e.exec = unescape_value(value);
    else if (key == "Type")
      e.application = value == "Application";
    else if (key == "Hidden")
      e.hidden = value == "true";
  }
  return e;
}

// The Exec line's words: blanks separate them; double quotes group, and inside them a backslash
// escapes the next character.
std::vector<std::string> split_exec(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, have = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size())
        word.push_back(exec[++i]);
      else if (c == '"')
        quoted = false;
      else
        word.push_back(c);
    } else if (c == ' ' || c == '\t') {
      if (have) words.push_back(std::move(word));
      word.clear();
      have = false;
    } else if (c == '"') {
      quoted = have = true;
    } else {
      word.push_back(c);
      have = true;
    }
  }
  if (have) words.push_back(std::move(word));
  return words;
}

// The program an Exec line runs: its first word, past an `env VAR=value ...` prefix.
std::string exec_program(std::string_view exec) {
  auto words = split_exec(exec);
  std::size_t i = 0;
  if (i < words.size() && fs::path(words[i]).filename() == "env") {
    ++i;
    while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
  }
  return i < words.size() ? words[i] : std::string();
}

// A command's file: a path as it is, a bare name looked up on PATH (by the same rule as the
// programs the agent starts).
std::optional<fs::path> resolve_command(const std::string& command) {
  if (command.find('/') != std::string::npos) return fs::path(command);
  return find_in_path(command);
}

bool names_executable(const std::string& command, const fs::path& executable, const fs::path& canonical) {
  if (command.empty()) return false;
  if (fs::path(command).filename() == executable.filename()) return true;
  auto file = resolve_command(command);
  std::error_code ec;
  return file && !canonical.empty() && fs::canonical(*file, ec) == canonical && !ec;
}

// The applications folders in lookup order.
std::vector<fs::path> application_dirs() {
  std::vector<fs::path> dirs;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/')
    dirs.emplace_back(data_home);
  else if (auto home = home_dir())
    dirs.push_back(*home / ".local" / "share");
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const auto colon = list.find(':');
    std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  for (auto& d : dirs) d /= "applications";
  return dirs;
}

}  // namespace

std::string program_description(const fs::path& executable) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(executable, ec);
  // A desktop file id (its path below the applications folder) in an earlier folder hides the
  // same id in later ones.
  std::set<std::string> seen_ids;
  for (const fs::path& dir : application_dirs()) {
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".desktop" && it->is_regular_file(ec)) files.push_back(it->path());
    }
    ec.clear();
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      if (!seen_ids.insert(file.lexically_relative(dir).string()).second) continue;
      const Entry e = read_entry(file);
      if (e.application && !e.hidden && !e.name.empty() &&
          names_executable(exec_program(e.exec), executable, canonical))
        return e.name;
    }
  }
  return executable.filename().string();
}

}  // namespace ombrelith::platform
