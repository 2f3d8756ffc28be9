// Resident memory around a burst of concurrent work on the async runtime (a benchmark, not a test):
// 1,000 tasks posted at once to a pool like the application's (64 workers on demand), every tenth a
// capture's steps after the grab on a 1920x1080 frame (scale, PNG, scratch file, base64), the rest
// a JSON answer of about 200 KB parsed and dropped, each task holding its memory for 50 ms. Prints
// the resident size before, at the peak, when the burst ends, and every 30 s for 120 s after.
//
//   burst_memory [--default-arenas]   (the allocator's arenas bounded as at start-up unless given)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "capture/screenshot.hpp"
#include "core/json.hpp"
#include "platform/memory.hpp"
#include "runtime/worker_pool.hpp"

using namespace ombrelith;

namespace {

double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

RgbaImage frame() {
  RgbaImage img{1920, 1080, std::vector<std::uint8_t>(1920u * 1080u * 4u)};
  std::uint32_t s = 2463534242u;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    if (i % 64 == 0) s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    img.pixels[i] = static_cast<std::uint8_t>((s >> (i % 4 * 8)) & 0xf0);
  }
  return img;
}

std::string answer(int seed) {
  std::string text = "{\"issues\":[";
  for (int i = 0; i < 2000; ++i)
    text += (i ? "," : "") + std::string("{\"key\":\"PROJ-") + std::to_string(seed * 10000 + i) +
            "\",\"summary\":\"A summary of some length to fill the answer out\",\"n\":" + std::to_string(i) + "}";
  return text + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  const bool default_arenas = argc > 1 && std::string(argv[1]) == "--default-arenas";
  if (!default_arenas) platform::limit_allocator_arenas();
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrelith-burst-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 1;
  setenv("XDG_DESKTOP_DIR", pattern.c_str(), 1);
  const RgbaImage screen = frame();

  std::printf("arenas %s\nbefore %.1f MiB\n", default_arenas ? "default" : "bounded", rss_mib());
  std::atomic<int> done{0};
  std::atomic<bool> running{true};
  double peak = 0;
  std::thread watch([&] {
    while (running) {
      peak = std::max(peak, rss_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  {
    runtime::WorkerPool pool(64);
    for (int i = 0; i < 1000; ++i)
      pool.post([i, &screen, &done] {
        if (i % 10 == 0) {
          auto shot = capture::screenshot_from_image(screen);
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (shot) std::filesystem::remove(shot->path);
        } else {
          auto parsed = json::Json::parse(answer(i));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ++done;
      });
    while (done < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = false;
    watch.join();
    std::printf("peak %.1f MiB\nburst over %.1f MiB\n", peak, rss_mib());
    for (int t = 30; t <= 120; t += 30) {
      std::this_thread::sleep_for(std::chrono::seconds(30));
      std::printf("+%ds %.1f MiB\n", t, rss_mib());
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(pattern);
}
