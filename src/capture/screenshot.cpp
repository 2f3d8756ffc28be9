// capture_screen and capture_screen_command: grab, scale, PNG, scratch file, base64.
#include "capture/screenshot.hpp"

#include "capture/image_scale.hpp"
#include "capture/png.hpp"
#include "core/base64.hpp"
#include "core/local_time.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/screen.hpp"

namespace ombrelith::capture {

void to_json(json::Ordered& j, const ScreenCapture& capture) {
  j = json::Ordered::object();
  j["path"] = capture.path;
  j["base64"] = capture.base64;
}

std::filesystem::path scratch_folder() {
  return platform::desktop_dir().value_or(std::filesystem::path(".")) / kScratchFolderName;
}

Result<ScreenshotFile> screenshot_from_image(const RgbaImage& screen) {
  if (screen.width <= 0 || screen.height <= 0 || screen.pixels.size() < screen.byte_size())
    return fail(kFailedToCreateImage);

  const ImageSize size = fit_size(screen.width, screen.height);
  RgbaImage scaled;
  const bool unchanged = size.width == screen.width && size.height == screen.height;
  if (!unchanged) scaled = scale_lanczos3(screen, size.width, size.height);
  auto png = encode_png(unchanged ? screen : scaled);
  if (!png) return fail(std::move(png.error()));

  ScreenshotFile file;
  const std::filesystem::path folder = scratch_folder();
  file.path = folder / ("capture_" + local_time::now("%H%M%S") + ".png");
  // Failures are ignored: the analysis still has the picture in memory.
  (void)platform::create_private_directories(folder);
  (void)platform::write_private_file(file.path, *png);

  file.base64 = base64_encode(*png);
  return file;
}

Result<ScreenshotFile> capture_screen(platform::ScreenGrabber& screen_source) {
  auto screen = screen_source.capture_first_monitor();
  if (!screen) return fail(std::move(screen.error()));
  auto shot = screenshot_from_image(*screen);
  screen_source.recycle(std::move(*screen));  // the next capture reuses the buffer
  return shot;
}

Result<ScreenCapture> capture_screen_command(platform::ScreenGrabber& screen_source) {
  auto shot = capture_screen(screen_source);
  if (!shot) return fail(std::move(shot.error()));
  return ScreenCapture{shot->path.string(), std::move(shot->base64)};
}

}  // namespace ombrelith::capture
