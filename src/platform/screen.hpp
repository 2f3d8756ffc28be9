// Screen capture: the first monitor, at its full resolution.
#pragma once

#include <memory>
#include <mutex>

#include "core/image.hpp"
#include "core/result.hpp"

namespace ombrelith::platform {

namespace screen_detail {
class Session;  // the platform's connection and buffers
}

// The failure text when there is no display to capture (none can be opened, or it lists no
// monitor).
inline constexpr const char* kNoScreen = "No screen";

// The connection to the display server and its capture buffers, kept from one capture to the next
// (made on first use, reopened when the display changes or its server has gone). One per process,
// owned by the application's state.
class ScreenGrabber {
 public:
  ScreenGrabber();
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Captures the first monitor in the system's enumeration order (no primary monitor is sought) as
  // RGBA with alpha 255. Fails with kNoScreen, or with the platform's text when enumeration or the
  // capture itself fails. Safe to call from any thread; concurrent calls take turns.
  Result<RgbaImage> capture_first_monitor();

 private:
  std::mutex mutex_;
  std::unique_ptr<screen_detail::Session> session_;
};

}  // namespace ombrelith::platform
