// Screen capture: the first monitor, at its full resolution.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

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

  // Hands back a picture this grabber made once the caller is done with it: the next capture
  // writes into its buffer instead of allocating and faulting in a new one. `image` is left empty.
  void recycle(RgbaImage&& image);

 private:
  std::mutex mutex_;
  std::unique_ptr<screen_detail::Session> session_;
  std::vector<std::uint8_t> spare_;  // a recycled picture's pixels, empty when none
};

}  // namespace ombrelith::platform
