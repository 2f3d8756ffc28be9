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
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/image_scale.hpp"
#include "capture/png.hpp"
#include "capture/screenshot.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"
#include "core/vector_unit.hpp"
#include "model/analysis_request.hpp"
#include "model/chat_completion.hpp"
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

// libpng, the reference the capture's encoder is measured against: its defaults (zlib level 6, a
// per-row trial of all five filters) or the given knobs. Each unset value keeps libpng's default.
struct PngSettings {
  std::optional<int> zlib_level;     // 0..9
  std::optional<int> zlib_strategy;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
  std::optional<int> filters;        // PNG_FILTER_* bits, or PNG_ALL_FILTERS
};
constexpr PngSettings kPngLibraryDefaults{};

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// libpng reports errors by longjmp; nothing here has a destructor to skip.
bool libpng_write(png_structp png, png_infop info, const RgbaImage& image, const PngSettings& settings) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (settings.zlib_level) png_set_compression_level(png, *settings.zlib_level);
  if (settings.zlib_strategy) png_set_compression_strategy(png, *settings.zlib_strategy);
  if (settings.filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, *settings.filters);
  png_set_compression_buffer_size(png, 1 << 16);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  return true;
}

std::vector<std::uint8_t> libpng_encode(const RgbaImage& image, const PngSettings& settings) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, on_png_write, nullptr);
  if (!libpng_write(png, info, image, settings)) out.clear();
  png_destroy_write_struct(&png, &info);
  return out;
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

// The scaler and its output kept from one picture to the next, as the capture keeps them.
void BM_Scale(benchmark::State& state, VectorUnit unit) {
  capture::Lanczos3Scaler scaler(unit);
  RgbaImage out;
  for (auto _ : state) {
    scaler.scale(frame(), 960, 540, out);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}

// The capture's encoder, kept from one picture to the next as the capture keeps it.
void BM_PngEncode(benchmark::State& state, Frame f, int level) {
  capture::PngEncoder encoder(level);
  std::vector<std::uint8_t> png;
  for (auto _ : state) {
    if (!encoder.encode(scaled_frame(f), png)) {
      state.SkipWithError("encoding failed");
      break;
    }
    benchmark::DoNotOptimize(png.data());
  }
  state.counters["png_bytes"] = static_cast<double>(png.size());
}

void BM_LibpngEncode(benchmark::State& state, Frame f, PngSettings settings) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto png = libpng_encode(scaled_frame(f), settings);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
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

// libpng's settings compared with the capture's encoder: its defaults and the fast choices around
// zlib's lowest levels with one filter.
PngSettings png_settings(std::optional<int> level, int strategy, int filters) {
  PngSettings s;
  s.zlib_level = level;
  s.zlib_strategy = strategy;
  s.filters = filters;
  return s;
}

struct NamedSettings {
  const char* name;
  PngSettings settings;
};
const NamedSettings kPngTable[] = {
    {"libpng_defaults", kPngLibraryDefaults},
    {"rle_sub", png_settings(std::nullopt, Z_RLE, PNG_FILTER_SUB)},
    {"level1_sub", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level1_paeth", png_settings(1, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH)},
    {"level2_sub", png_settings(2, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
    {"level3_sub", png_settings(3, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB)},
};
// libdeflate's levels over the Sub-filtered rows (the capture's encoder).
constexpr int kDeflateLevels[] = {1, 2, 3, 4, 6, 9};

void register_benchmarks() {
  for (VectorUnit unit : available_vector_units()) {
    const std::string name(vector_unit_name(unit));
    setup(benchmark::RegisterBenchmark(("bgrx_to_rgba_1920x1080/" + name).c_str(), BM_Convert, unit));
    setup(benchmark::RegisterBenchmark(("scale_lanczos3_1920x1080_to_960x540/" + name).c_str(), BM_Scale, unit));
  }
  for (Frame f : kFrames) {
    setup(
        benchmark::RegisterBenchmark((std::string("png_encode_960x540/") + frame_name(f) + "/capture_settings").c_str(),
                                     BM_PngEncode, f, capture::kPngDeflateLevel));
    for (const NamedSettings& s : kPngTable)
      setup(benchmark::RegisterBenchmark((std::string("png_table/") + frame_name(f) + "/libpng_" + s.name).c_str(),
                                         BM_LibpngEncode, f, s.settings));
    for (int level : kDeflateLevels)
      setup(benchmark::RegisterBenchmark(
          (std::string("png_table/") + frame_name(f) + "/libdeflate" + std::to_string(level) + "_sub").c_str(),
          BM_PngEncode, f, level));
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

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One sample for bench/capture_peers.sh, in a fresh process, on the frame another process shows:
// one capture as the application's first (untimed), and the model request built from it as the
// cycle builds it; after `gap_ms`, one timed capture_screen with the buffers in the state that left
// them, counting its page faults; after another gap the same steps one by one (grab, scale, PNG,
// base64) on objects kept the same way. Prints one line: milliseconds, PNG bytes, page faults.
int run_sample(int gap_ms) {
  scratch_desktop();
  platform::ScreenGrabber& grabber_ = grabber();
  if (auto first = capture::capture_screen(grabber_); !first) {
    std::cerr << first.error() << "\n";
    return 1;
  } else {
    // What the cycle does with a capture next: the request body to the model, built and dropped.
    benchmark::DoNotOptimize(json::to_text(model::to_body(model::analysis_request(first->base64, "General"))).data());
    capture::recycle_base64(std::move(first->base64));
  }
  const auto gap = std::chrono::milliseconds(gap_ms);
  std::this_thread::sleep_for(gap);
  const long faults_before = minor_faults();
  auto start = std::chrono::steady_clock::now();
  auto shot = capture::capture_screen(grabber_);
  const double whole = ms_since(start);
  const long faults = minor_faults() - faults_before;
  if (!shot) return 1;
  capture::recycle_base64(std::move(shot->base64));

  // The steps apart, on objects kept the same way (one untimed round first).
  capture::Lanczos3Scaler scaler;
  capture::PngEncoder encoder;
  RgbaImage scaled;
  std::vector<std::uint8_t> png;
  std::string text;
  double grab = 0, scale = 0, encode = 0, base64 = 0;
  for (int round = 0; round < 2; ++round) {
    if (round == 1) std::this_thread::sleep_for(gap);
    start = std::chrono::steady_clock::now();
    auto screen = grabber_.capture_first_monitor();
    grab = ms_since(start);
    if (!screen) return 1;
    start = std::chrono::steady_clock::now();
    scaler.scale(*screen, 960, 540, scaled);
    scale = ms_since(start);
    start = std::chrono::steady_clock::now();
    if (!encoder.encode(scaled, png)) return 1;
    encode = ms_since(start);
    start = std::chrono::steady_clock::now();
    base64_encode(png, text);
    base64 = ms_since(start);
    grabber_.recycle(std::move(*screen));
  }
  std::printf("agent whole %.3f grab %.3f scale %.3f png %.3f base64 %.3f png_bytes %zu page_faults %ld\n", whole, grab,
              scale, encode, base64, png.size(), faults);
  return 0;
}

// --show-frame=NAME: show that frame until standard input closes; --sample[=GAP_MS]: one sample
// for capture_peers.sh (gap 1000 ms unless given); otherwise run the benchmarks.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sample") return run_sample(1000);
    if (arg.rfind("--sample=", 0) == 0) return run_sample(std::atoi(arg.c_str() + 9));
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
