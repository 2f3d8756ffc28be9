// Screen capture: the first monitor, at its full resolution.
#pragma once

#include "core/image.hpp"
#include "core/result.hpp"

namespace ombrelith::platform {

// The failure text when there is no display to capture (none can be opened, or it lists no
// monitor).
inline constexpr const char* kNoScreen = "No screen";

// Captures the first monitor in the system's enumeration order (no primary monitor is sought) as
// RGBA with alpha 255. Fails with kNoScreen, or with the platform's text when enumeration or the
// capture itself fails. Safe to call from any thread; concurrent calls take turns.
Result<RgbaImage> capture_first_monitor();

}  // namespace ombrelith::platform
