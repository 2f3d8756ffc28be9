// Finding and applying the environment files.
#include "platform/env_files.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

#include "core/env_file.hpp"
#include "platform/environment.hpp"

namespace ombrelith::platform {
namespace fs = std::filesystem;

std::optional<fs::path> find_upwards(const fs::path& start, const fs::path& relative) {
  std::error_code ec;
  fs::path dir = start;
  for (;;) {
    fs::path candidate = dir / relative;
    if (fs::is_regular_file(candidate, ec)) return candidate;
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

void load_env_file(const fs::path& relative) {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return;
  auto file = find_upwards(cwd, relative);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return;
  for (const auto& v : env_file::parse(text)) set_env(v.name, v.value, /*overwrite=*/false);
}

void load_startup_env_files() {
  load_env_file(".env.local");
  load_env_file(fs::path("..") / ".." / ".env.local");
}

}  // namespace ombrelith::platform
