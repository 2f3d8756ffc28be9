// Finding and applying the environment files.
#include "platform/env_files.hpp"

#include <system_error>

#include "core/env_file.hpp"
#include "platform/environment.hpp"
#include "platform/trust.hpp"

namespace ombrelith::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kMaxEnvFileBytes = 1024 * 1024;

}  // namespace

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
  // Only a file that no one else could have written, and never a variable that makes this
  // process or its children load or run something else.
  auto text = read_trusted_file(*file, kMaxEnvFileBytes);
  if (!text) return;
  for (const auto& v : env_file::parse(*text)) {
    if (!env_file::is_refused_name(v.name)) set_env(v.name, v.value, /*overwrite=*/false);
  }
}

void load_startup_env_files() {
  load_env_file(".env.local");
  load_env_file(fs::path("..") / ".." / ".env.local");
}

}  // namespace ombrelith::platform
