// The Desktop folder: the XDG user folder DESKTOP, else ~/Desktop.
#include "platform/paths.hpp"
#include "platform/user_dirs.hpp"

namespace ombrelith::platform {

std::optional<std::filesystem::path> desktop_dir() {
  if (auto dir = xdg_user_dir("DESKTOP")) return dir;
  if (auto home = home_dir()) return *home / "Desktop";
  return std::nullopt;
}

}  // namespace ombrelith::platform
