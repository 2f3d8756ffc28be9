// The capture step of the capture cycle (capture_screen): the first monitor, scaled to
// fit 960 by 540 with Lanczos-3, encoded as PNG, written to the scratch file
// <Desktop>/ombrelith_screenshots_tmp/capture_HHMMSS.png and returned in base64; and the
// synchronous command capture_screen_command built on it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/image.hpp"
#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "platform/screen.hpp"

namespace ombrelith::capture {

inline constexpr const char* kScratchFolderName = "ombrelith_screenshots_tmp";
inline constexpr const char* kFailedToCreateImage = "Failed to create image";

// The capture's result inside the cycle.
struct ScreenshotFile {
  std::string base64;          // the PNG's bytes, standard base64 with padding, one line
  std::filesystem::path path;  // the scratch file (written unless writing failed)
};

// The reply of capture_screen_command: keys `path`, `base64` in this order.
struct ScreenCapture {
  std::string path;
  std::string base64;
};
void to_json(json::Ordered& j, const ScreenCapture& capture);

// ombrelith_screenshots_tmp in the Desktop folder, or in "." when the Desktop cannot be determined.
std::filesystem::path scratch_folder();

// Captures the first monitor and finishes it with screenshot_from_image. Fails with the capture's
// text ("No screen", or the platform's), "Failed to create image", or the PNG encoder's text.
Result<ScreenshotFile> capture_screen(platform::ScreenGrabber& screen_source);

// Everything after the grab: scales `screen` to fit_size (skipped when the size already fits
// exactly), encodes the PNG, writes the scratch file named by the local time (owner-only file in
// an owner-only folder; a failure to create or write is ignored), and encodes the in-memory PNG
// bytes in base64. The scaling, PNG and base64 buffers are kept for the next capture.
Result<ScreenshotFile> screenshot_from_image(const RgbaImage& screen);

// Hands back the base64 text of a finished capture so that the next capture writes into its buffer.
void recycle_base64(std::string&& base64);

// The synchronous command: capture_screen, leaving the scratch file in place.
Result<ScreenCapture> capture_screen_command(platform::ScreenGrabber& screen_source);

// Whether `name` is one that capture_screen gives its files: "capture_HHMMSS.png" with a time of
// day (hours 00-23, minutes 00-59, seconds 00-60).
bool is_capture_file_name(std::string_view name);

// Removes the captures an earlier run left in the scratch folder (its cycle ended before it could
// delete them): regular files named by is_capture_file_name only, never through a link. Returns how
// many were removed.
std::size_t remove_left_over_captures();

}  // namespace ombrelith::capture
