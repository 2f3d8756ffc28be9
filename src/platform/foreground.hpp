// The foreground window: its title and the name of its program.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace ombrelith::platform {

// At most this many characters (not bytes) of a window title.
inline constexpr std::size_t kMaxTitleChars = 254;

struct ForegroundWindow {
  // The program's file description: the Name of the desktop entry whose Exec names the window's
  // executable, else the executable's file name. Absent when the program cannot be determined.
  std::optional<std::string> app;
  // The title as the window reports it (UTF-8, at most kMaxTitleChars characters, possibly
  // empty). Absent only when there is no foreground window.
  std::optional<std::string> title;
};

// Both absent when no window is in the foreground or it cannot be queried.
ForegroundWindow foreground_window();

}  // namespace ombrelith::platform
