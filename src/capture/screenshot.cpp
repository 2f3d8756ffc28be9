// capture_screen and capture_screen_command: grab, scale, PNG, scratch file, base64.
#include "capture/screenshot.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "capture/image_scale.hpp"
#include "capture/png.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/local_time.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/screen.hpp"

namespace ombrelith::capture {
namespace {

// What one capture leaves for the next: the scaler's buffer and weights, the scaled picture, the
// PNG encoder and the PNG's bytes, and a spare base64 text. Captures come a minute apart, and in
// between the allocator hands large freed blocks back to the system: without these every capture
// faulted in 800 to 1,400 fresh pages (bench/capture_peers.sh counts them).
struct CaptureBuffers {
  Lanczos3Scaler scaler;
  RgbaImage scaled;
  PngEncoder encoder;
  std::vector<std::uint8_t> png;
  std::string base64;
};

// Sets of buffers not in use. A capture takes one (or makes one when another capture holds them
// all) and puts it back; at most kKeptBuffers sets stay between captures.
class BufferPool {
 public:
  std::unique_ptr<CaptureBuffers> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto buffers = std::move(free_.back());
        free_.pop_back();
        return buffers;
      }
    }
    return std::make_unique<CaptureBuffers>();
  }
  void give_back(std::unique_ptr<CaptureBuffers> buffers) {
    std::lock_guard lock(mutex_);
    if (free_.size() < kKeptBuffers) free_.push_back(std::move(buffers));
  }
  void give_back_base64(std::string&& text) {
    std::lock_guard lock(mutex_);
    for (auto& buffers : free_)
      if (buffers->base64.capacity() < text.capacity()) {
        buffers->base64 = std::move(text);
        buffers->base64.clear();
        return;
      }
  }

 private:
  static constexpr std::size_t kKeptBuffers = 2;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CaptureBuffers>> free_;
};

BufferPool& buffer_pool() {
  static BufferPool pool;
  return pool;
}

}  // namespace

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

  BufferPool& pool = buffer_pool();
  std::unique_ptr<CaptureBuffers> buffers = pool.take();
  const ImageSize size = fit_size(screen.width, screen.height);
  const bool unchanged = size.width == screen.width && size.height == screen.height;
  if (!unchanged) buffers->scaler.scale(screen, size.width, size.height, buffers->scaled);
  if (auto encoded = buffers->encoder.encode(unchanged ? screen : buffers->scaled, buffers->png); !encoded) {
    pool.give_back(std::move(buffers));
    return fail(std::move(encoded.error()));
  }

  ScreenshotFile file;
  const std::filesystem::path folder = scratch_folder();
  file.path = folder / ("capture_" + local_time::now("%H%M%S") + ".png");
  // Failures are ignored: the analysis still has the picture in memory.
  (void)platform::create_private_directories(folder);
  (void)platform::write_private_file(file.path, buffers->png);

  // The text leaves with the result; recycle_base64 brings its buffer back once the caller is done.
  file.base64 = std::move(buffers->base64);
  base64_encode(buffers->png, file.base64);
  pool.give_back(std::move(buffers));
  return file;
}

void recycle_base64(std::string&& base64) { buffer_pool().give_back_base64(std::move(base64)); }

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

bool is_capture_file_name(std::string_view name) {
  constexpr std::string_view prefix = "capture_";
  constexpr std::string_view suffix = ".png";
  if (name.size() != prefix.size() + 6 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return false;
  const std::string_view time = name.substr(prefix.size(), 6);
  if (time.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto field = [&](std::size_t at) { return (time[at] - '0') * 10 + (time[at + 1] - '0'); };
  return field(0) <= 23 && field(2) <= 59 && field(4) <= 60;
}

std::size_t remove_left_over_captures() { return platform::remove_own_files(scratch_folder(), is_capture_file_name); }

}  // namespace ombrelith::capture
