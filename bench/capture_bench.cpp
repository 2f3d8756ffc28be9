// The capture pipeline at 1920 by 1080, stage by stage and whole, on one thread:
//   capture (X11, needs a display) -> scale to 960x540 (Lanczos-3) -> PNG -> base64.
// Two deterministic frames: "busy" (every panel full of lines of small anti-aliased glyphs in a few
// colours on dark and light backgrounds, and a noisy gradient "photo") and "desktop" (the same
// panels with sparse short lines, no photo). The pixel stages run on every vector unit this
// processor has, the PNG encoder on a table of settings. With a display ($DISPLAY), the frame named
// by $OMBRELITH_BENCH_FRAME (busy unless set) is shown full-screen first, so the capture stages
// read real pixels; without one they are left out.
//
// Run: capture_bench [--benchmark_filter=...]  (each benchmark reports mean, median and spread)
//      capture_bench --show-frame=busy|desktop   shows the frame until standard input closes, for a
//                                                peer program to capture (bench/capture_peers.sh)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "capture/image_scale.hpp"
#include "capture/png.hpp"
#include "capture/screenshot.hpp"
#include "core/base64.hpp"
#include "core/vector_unit.hpp"
#include "platform/pixel_convert.hpp"
#include "platform/screen.hpp"

using namespace ombrelith;

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
using Rgb = std::array<int, 3>;

RgbaImage make_frame(bool busy) {
  RgbaImage img{kWidth, kHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth) * kHeight * 4, 255)};
  std::uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  auto put = [&](int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    p[0] = static_cast<std::uint8_t>(c[0]), p[1] = static_cast<std::uint8_t>(c[1]),
    p[2] = static_cast<std::uint8_t>(c[2]);
  };
  auto fill = [&](int x0, int y0, int x1, int y1, Rgb c) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) put(x, y, c);
  };
  auto mix = [](Rgb a, Rgb b) { return Rgb{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; };
  // 95 glyphs of 5 by 9 dots.
  std::array<std::array<std::uint8_t, 9>, 95> glyphs{};
  for (auto& g : glyphs)
    for (auto& row : g) row = static_cast<std::uint8_t>(next() & 0x1f);
  // A text panel: lines of words in one of four colours, with indentation and a soft right edge.
  auto text = [&](int x0, int y0, int x1, int y1, Rgb bg, std::array<Rgb, 4> ink, int line_height) {
    fill(x0, y0, x1, y1, bg);
    for (int y = y0 + 4; y + 12 < y1; y += line_height) {
      const int indent = static_cast<int>(next() % 6) * 16;
      int length = static_cast<int>(next() % static_cast<unsigned>((x1 - x0 - indent) / 8));
      if (!busy && next() % 3 != 0) continue;    // the desktop frame: two lines in three are empty,
      if (!busy) length = std::min(length, 40);  // and the rest are short
      Rgb colour = ink[next() % 4];
      for (int i = 0, x = x0 + 6 + indent; i < length && x + 8 < x1; ++i, x += 8) {
        const unsigned c = next() % 95;
        if (c % 11 == 0) continue;  // a blank
        if (next() % 7 == 0) colour = ink[next() % 4];
        for (int gy = 0; gy < 9; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (glyphs[c][gy] >> gx & 1) {
              put(x + gx, y + gy, colour);
              put(x + gx + 1, y + gy, mix(bg, colour));
            }
      }
    }
  };
  text(0, 0, kWidth, 30, {43, 43, 43}, {{{200, 200, 200}, {220, 220, 220}, {180, 180, 180}, {240, 240, 240}}}, 18);
  text(0, 30, 300, kHeight - 24, {37, 37, 38}, {{{204, 204, 204}, {150, 150, 150}, {230, 200, 120}, {120, 170, 230}}},
       22);
  text(300, 30, 1400, kHeight - 24, {30, 30, 30}, {{{212, 212, 212}, {86, 156, 214}, {206, 145, 120}, {106, 153, 85}}},
       19);
  text(1400, 30, kWidth, kHeight - 24, {255, 255, 255}, {{{20, 20, 20}, {60, 60, 60}, {0, 102, 204}, {180, 30, 30}}},
       20);
  for (int y = 560; y < 900 && busy; ++y)
    for (int x = 1450; x < 1870; ++x) {
      const int n = static_cast<int>(next() % 9);
      put(x, y, {((x - 1450) * 255 / 420) ^ n, (y - 560) * 255 / 340 + n / 3, 128 + ((x + y) & 31) + n});
    }
  text(0, kHeight - 24, kWidth, kHeight, {0, 122, 204},
       {{{255, 255, 255}, {255, 255, 255}, {230, 230, 230}, {255, 255, 255}}}, 18);
  return img;
}

enum class Frame { busy, desktop };
constexpr std::array<Frame, 2> kFrames{Frame::busy, Frame::desktop};

const char* frame_name(Frame f) { return f == Frame::busy ? "busy" : "desktop"; }

const RgbaImage& frame(Frame f = Frame::busy) {
  static const RgbaImage busy = make_frame(true), desktop = make_frame(false);
  return f == Frame::busy ? busy : desktop;
}

const RgbaImage& scaled_frame(Frame f) {
  static const RgbaImage busy = capture::scale_lanczos3(frame(Frame::busy), 960, 540),
                         desktop = capture::scale_lanczos3(frame(Frame::desktop), 960, 540);
  return f == Frame::busy ? busy : desktop;
}

const std::vector<std::uint8_t>& png_of_frame() {
  static const std::vector<std::uint8_t> p = *capture::encode_png(scaled_frame(Frame::busy));
  return p;
}

// The frame as the X server holds it on a 24-bit visual: x8r8g8b8, blue first in memory.
const std::vector<std::uint8_t>& bgrx_frame() {
  static const std::vector<std::uint8_t> bytes = [] {
    const RgbaImage& f = frame();
    std::vector<std::uint8_t> out(f.pixels.size());
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i] = f.pixels[i + 2], out[i + 1] = f.pixels[i + 1], out[i + 2] = f.pixels[i], out[i + 3] = 0;
    }
    return out;
  }();
  return bytes;
}

Frame shown_frame() {
  const char* v = std::getenv("OMBRELITH_BENCH_FRAME");
  return v != nullptr && std::string(v) == "desktop" ? Frame::desktop : Frame::busy;
}

// A scratch Desktop for the stages that write the scratch file, removed at exit.
struct ScratchDesktop {
  std::filesystem::path dir;
  ScratchDesktop() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ombrelith-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
    setenv("XDG_DESKTOP_DIR", dir.c_str(), 1);
  }
  ~ScratchDesktop() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The frame shown full-screen on $DISPLAY for as long as the program runs.
class ShownFrame {
 public:
  explicit ShownFrame(Frame shown) : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);
    const Window root = DefaultRootWindow(display_);
    const int w = std::min(kWidth, DisplayWidth(display_, screen)),
              h = std::min(kHeight, DisplayHeight(display_, screen));
    XImage* image = XCreateImage(display_, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
    image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
    auto place = [](int v, unsigned long mask) {
      const int shift = __builtin_ctzl(mask);
      return ((static_cast<unsigned long>(v) * (mask >> shift) + 127) / 255) << shift;
    };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* p = &frame(shown).pixels[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        XPutPixel(image, x, y,
                  place(p[0], visual->red_mask) | place(p[1], visual->green_mask) | place(p[2], visual->blue_mask));
      }
    pixmap_ =
        XCreatePixmap(display_, root, static_cast<unsigned>(w), static_cast<unsigned>(h), static_cast<unsigned>(depth));
    GC gc = XCreateGC(display_, pixmap_, 0, nullptr);
    XPutImage(display_, pixmap_, gc, image, 0, 0, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
    XFreeGC(display_, gc);
    XDestroyImage(image);
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pixmap_;
    window_ = XCreateWindow(display_, root, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                            InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixmap, &a);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~ShownFrame() {
    if (display_ == nullptr) return;
    XDestroyWindow(display_, window_);
    XFreePixmap(display_, pixmap_);
    XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

 private:
  Display* display_;
  Pixmap pixmap_ = 0;
  Window window_ = 0;
};

ScratchDesktop& scratch_desktop() {
  static ScratchDesktop d;
  return d;
}

// The display connection the benchmarks share, as the application keeps one.
platform::ScreenGrabber& grabber() {
  static platform::ScreenGrabber g;
  return g;
}

// Stages.

void BM_Capture(benchmark::State& state) {
  platform::ScreenGrabber& grabber_ = grabber();
  for (auto _ : state) {
    auto shot = grabber_.capture_first_monitor();
    if (!shot) {
      state.SkipWithError(shot.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(shot->pixels.data());
    grabber_.recycle(std::move(*shot));  // as capture_screen does
  }
}

void BM_Convert(benchmark::State& state, VectorUnit unit) {
  std::vector<std::uint8_t> out(bgrx_frame().size());
  for (auto _ : state) {
    platform::bgrx_to_rgba(unit, bgrx_frame().data(), kWidth * 4, kWidth, kHeight, out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Scale(benchmark::State& state, VectorUnit unit) {
  for (auto _ : state) benchmark::DoNotOptimize(capture::scale_lanczos3(frame(), 960, 540, unit).pixels.data());
}

void BM_PngEncode(benchmark::State& state, Frame f, capture::PngSettings settings) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = capture::encode_png(scaled_frame(f), settings);
    bytes = png->size();
    benchmark::DoNotOptimize(png->data());
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}

void BM_Base64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode(png_of_frame()).data());
}

// Whole, after the grab: scale, PNG, scratch file, base64 (capture::screenshot_from_image).
void BM_ProcessFrame(benchmark::State& state, Frame f) {
  scratch_desktop();
  for (auto _ : state) benchmark::DoNotOptimize(capture::screenshot_from_image(frame(f))->base64.data());
}

// Whole: capture::capture_screen on the shown frame.
void BM_CaptureScreen(benchmark::State& state) {
  scratch_desktop();
  platform::ScreenGrabber& grabber_ = grabber();
  for (auto _ : state) {
    auto shot = capture::capture_screen(grabber_);
    if (!shot) {
      state.SkipWithError(shot.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(shot->base64.data());
  }
}

template <class B>
void setup(B* b) {
  b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
}

// The encoder settings compared: the capture's own, libpng's defaults, and the candidates around
// them (zlib level and strategy, row filter).
capture::PngSettings png_settings(std::optional<int> level, int strategy, int filters,
                                  std::optional<int> window_bits = std::nullopt,
                                  std::optional<int> mem_level = std::nullopt) {
  capture::PngSettings s;
  s.zlib_level = level;
  s.zlib_strategy = strategy;
  s.filters = filters;
  s.window_bits = window_bits;
  s.mem_level = mem_level;
  return s;
}

struct NamedSettings {
  const char* name;
  capture::PngSettings settings;
};
const NamedSettings kPngTable[] = {
    {"libpng_defaults", capture::kPngLibraryDefaults},
    {"rle_sub", png_settings(std::nullopt, Z_RLE, PNG_FILTER_SUB)},
    {"rle_up", png_settings(std::nullopt, Z_RLE, PNG_FILTER_UP)},
    {"rle_paeth", png_settings(std::nullopt, Z_RLE, PNG_FILTER_PAETH)},
    {"rle_all", png_settings(std::nullopt, Z_RLE, PNG_ALL_FILTERS)},
    {"level1_sub", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level1_up", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP)},
    {"level1_paeth", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH)},
    {"level1_all", png_settings(1, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS)},
    {"level2_sub", png_settings(2, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level2_paeth", png_settings(2, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH)},
    {"level3_sub", png_settings(3, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level3_paeth", png_settings(3, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH)},
    {"level4_sub", png_settings(4, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level4_filtered_paeth", png_settings(4, Z_FILTERED, PNG_FILTER_PAETH)},
    {"level1_sub_mem9", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, std::nullopt, 9)},
    {"level1_sub_window14", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 14, std::nullopt)},
    {"level1_sub_window13", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 13, std::nullopt)},
    {"level1_sub_window13_mem9", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 13, 9)},
    {"level1_sub_window12_mem9", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 12, 9)},
    {"level1_sub_window13_mem7", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, 13, 7)},
};

void register_benchmarks() {
  for (VectorUnit unit : available_vector_units()) {
    const std::string name(vector_unit_name(unit));
    setup(benchmark::RegisterBenchmark(("bgrx_to_rgba_1920x1080/" + name).c_str(), BM_Convert, unit));
    setup(benchmark::RegisterBenchmark(("scale_lanczos3_1920x1080_to_960x540/" + name).c_str(), BM_Scale, unit));
  }
  for (Frame f : kFrames) {
    setup(
        benchmark::RegisterBenchmark((std::string("png_encode_960x540/") + frame_name(f) + "/capture_settings").c_str(),
                                     BM_PngEncode, f, capture::kPngCaptureSettings));
    for (const NamedSettings& s : kPngTable)
      setup(benchmark::RegisterBenchmark((std::string("png_table/") + frame_name(f) + "/" + s.name).c_str(),
                                         BM_PngEncode, f, s.settings));
  }
  setup(benchmark::RegisterBenchmark("base64_of_png", BM_Base64));
  for (Frame f : kFrames)
    setup(benchmark::RegisterBenchmark((std::string("whole_without_capture/") + frame_name(f)).c_str(), BM_ProcessFrame,
                                       f));
  static ShownFrame shown(shown_frame());  // lives until exit, like the benchmarks that read it
  if (shown.ok()) {
    setup(benchmark::RegisterBenchmark("capture_first_monitor", BM_Capture));
    setup(benchmark::RegisterBenchmark("whole_capture_screen", BM_CaptureScreen));
  }
}

}  // namespace

// --show-frame=NAME: show that frame until standard input closes; otherwise run the benchmarks.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--show-frame=", 0) != 0) continue;
    const Frame f = arg.substr(13) == "desktop" ? Frame::desktop : Frame::busy;
    ShownFrame shown(f);
    if (!shown.ok()) {
      std::cerr << "no display to show the frame on\n";
      return 1;
    }
    std::cout << "shown " << frame_name(f) << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
  }
  register_benchmarks();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
