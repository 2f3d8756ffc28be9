// Capture of the first monitor from a real X server (Xvfb), and the whole capture_screen on it.
// NEEDS: display
// RESOURCE_LOCK: display
#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/extensions/Xrandr.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "capture/image_scale.hpp"
#include "capture/png.hpp"
#include "capture/screenshot.hpp"
#include "core/json.hpp"
#include "platform/screen.hpp"
#include "support/image_decode.hpp"
#include "support/temp_home.hpp"
#include "support/test_display.hpp"

using namespace ombrelith;
namespace fs = std::filesystem;
using Rgb = std::array<int, 3>;

namespace {

constexpr Rgb kTopLeft{200, 30, 40}, kTopRight{20, 180, 60}, kBottomLeft{30, 60, 220}, kBottomRight{240, 240, 235};
constexpr Rgb kMarker{255, 128, 0}, kCorner{0, 255, 255};

// The display the fixture opened, for the colours as its visual shows them.
const test::TestDisplay* current_display = nullptr;
Rgb shown(Rgb rgb) { return current_display->shown(rgb); }

Rgb rgb_at(const RgbaImage& img, int x, int y) {
  const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  EXPECT_EQ(p[3], 255) << "alpha at " << x << "," << y;
  return {p[0], p[1], p[2]};
}

// Four flat quadrants of the screen, an 8 by 8 marker at (101, 203) and a 16 by 16 one in the
// bottom-right corner.
std::vector<test::FilledRect> quadrants(int w, int h) {
  return {{0, 0, w / 2, h / 2, kTopLeft},
          {w / 2, 0, w - w / 2, h / 2, kTopRight},
          {0, h / 2, w / 2, h - h / 2, kBottomLeft},
          {w / 2, h / 2, w - w / 2, h - h / 2, kBottomRight},
          {101, 203, 8, 8, kMarker},
          {w - 16, h - 16, 16, 16, kCorner}};
}

// The quadrant colours at the centres of the quadrants of an image.
void expect_quadrants(const RgbaImage& img) {
  const int w = img.width, h = img.height;
  EXPECT_EQ(rgb_at(img, w / 4, h / 4), shown(kTopLeft));
  EXPECT_EQ(rgb_at(img, 3 * w / 4, h / 4), shown(kTopRight));
  EXPECT_EQ(rgb_at(img, w / 4, 3 * h / 4), shown(kBottomLeft));
  EXPECT_EQ(rgb_at(img, 3 * w / 4, 3 * h / 4), shown(kBottomRight));
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto name = test::TestDisplay::name();
    if (!name) GTEST_SKIP() << "OMBRELITH_TEST_DISPLAY is not set";
    display_ = std::make_unique<test::TestDisplay>(*name);
    ASSERT_TRUE(display_->ok()) << "cannot open " << *name;
    current_display = display_.get();
  }

  void TearDown() override { current_display = nullptr; }

  // Shows the quadrant picture and waits until the server shows it.
  std::unique_ptr<test::PictureWindow> show_quadrants() {
    auto window = std::make_unique<test::PictureWindow>(*display_, quadrants(display_->width(), display_->height()));
    EXPECT_TRUE(display_->wait_until([&] { return window->shown(); }));
    return window;
  }

  test::TempHome home_;
  std::unique_ptr<test::TestDisplay> display_;
  platform::ScreenGrabber grabber_;
};

// A RandR 1.5 monitor of the given rectangle on the first output, replacing the output's own
// monitor until destroyed.
class TestMonitor {
 public:
  TestMonitor(Display* d, int x, int y, int w, int h) : display_(d) {
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d));
    if (res == nullptr || res->noutput < 1) {
      if (res != nullptr) XRRFreeScreenResources(res);
      return;
    }
    name_ = XInternAtom(d, "OMBRELITH-TEST", False);
    XRRMonitorInfo* m = XRRAllocateMonitor(d, 1);
    m->name = name_;
    m->x = x, m->y = y, m->width = w, m->height = h;
    m->mwidth = w / 4, m->mheight = h / 4;
    m->outputs[0] = res->outputs[0];
    XRRSetMonitor(d, DefaultRootWindow(d), m);
    XRRFreeMonitors(m);
    XRRFreeScreenResources(res);
    XSync(d, False);
  }
  ~TestMonitor() {
    if (name_ != None) {
      XRRDeleteMonitor(display_, DefaultRootWindow(display_), name_);
      XSync(display_, False);
    }
  }
  bool ok() const { return name_ != None; }

 private:
  Display* display_;
  Atom name_ = None;
};

}  // namespace

TEST_F(ScreenCapture, FirstMonitorAtFullResolutionWithItsColoursInPlace) {
  auto window = show_quadrants();
  auto shot = grabber_.capture_first_monitor();
  ASSERT_TRUE(shot) << shot.error();
  const int w = display_->width(), h = display_->height();
  ASSERT_EQ(shot->width, w);
  ASSERT_EQ(shot->height, h);
  ASSERT_EQ(shot->pixels.size(), shot->byte_size());
  expect_quadrants(*shot);
  for (int y = 203; y < 211; ++y)
    for (int x = 101; x < 109; ++x) ASSERT_EQ(rgb_at(*shot, x, y), shown(kMarker)) << x << "," << y;
  EXPECT_EQ(rgb_at(*shot, 100, 203), shown(kTopLeft));
  EXPECT_EQ(rgb_at(*shot, 109, 210), shown(kTopLeft));
  EXPECT_EQ(rgb_at(*shot, 101, 202), shown(kTopLeft));
  EXPECT_EQ(rgb_at(*shot, w - 1, h - 1), shown(kCorner));
  EXPECT_EQ(rgb_at(*shot, w - 17, h - 1), shown(kBottomRight));

  // Scaled to fit, large flat regions keep their colours; the PNG holds exactly the scaled image.
  const capture::ImageSize size = capture::fit_size(w, h);
  const RgbaImage scaled = capture::scale_lanczos3(*shot, size.width, size.height);
  expect_quadrants(scaled);
  auto png = capture::encode_png(scaled);
  ASSERT_TRUE(png) << png.error();
  auto decoded = test::decode_png(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.width, size.width);
  EXPECT_EQ(decoded->image.height, size.height);
  EXPECT_EQ(decoded->image.pixels, scaled.pixels);
}

TEST_F(ScreenCapture, CaptureScreenWritesThePrivateScratchFileAndItsBase64) {
  auto window = show_quadrants();
  auto shot = capture::capture_screen(grabber_);
  ASSERT_TRUE(shot) << shot.error();
  const fs::path folder = home_.root() / "Desktop" / "ombrelith_screenshots_tmp";
  EXPECT_EQ(shot->path.parent_path(), folder);
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(shot->path), 0600u);
  const auto bytes = read_file(shot->path);
  EXPECT_EQ(test::base64_decode(shot->base64), bytes);
  auto decoded = test::decode_png(bytes);
  ASSERT_TRUE(decoded);
  const capture::ImageSize size = capture::fit_size(display_->width(), display_->height());
  EXPECT_EQ(decoded->image.width, size.width);
  EXPECT_EQ(decoded->image.height, size.height);
  expect_quadrants(decoded->image);

  // The command's record: the same file, left in place.
  auto command = capture::capture_screen_command(grabber_);
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(fs::path(command->path).parent_path(), folder);
  EXPECT_TRUE(fs::exists(command->path));
  json::Ordered j;
  to_json(j, *command);
  EXPECT_EQ(json::to_text(j), json::to_text(json::Ordered{{"path", command->path}, {"base64", command->base64}}));
  EXPECT_EQ(j.begin().key(), "path");
}

TEST_F(ScreenCapture, OnlyTheFirstMonitorsRectangle) {
  const int w = display_->width(), h = display_->height();
  auto window = show_quadrants();
  // A monitor over the middle of the screen: its quadrants are the screen's, met at its centre.
  TestMonitor monitor(display_->get(), w / 4, h / 4, w / 2, h / 2);
  if (!monitor.ok()) GTEST_SKIP() << "the display has no RandR output";
  auto shot = grabber_.capture_first_monitor();
  ASSERT_TRUE(shot) << shot.error();
  ASSERT_EQ(shot->width, w / 2);
  ASSERT_EQ(shot->height, h / 2);
  expect_quadrants(*shot);
}

// The grabber keeps the first monitor's rectangle between captures: a monitor added or removed in
// between must still be seen by the next capture, and a recycled buffer of the other size reused.
TEST_F(ScreenCapture, MonitorChangesBetweenCapturesAreSeen) {
  const int w = display_->width(), h = display_->height();
  auto window = show_quadrants();
  auto expect_size = [&](int want_w, int want_h) {
    auto shot = grabber_.capture_first_monitor();
    ASSERT_TRUE(shot) << shot.error();
    ASSERT_EQ(shot->width, want_w);
    ASSERT_EQ(shot->height, want_h);
    ASSERT_EQ(shot->pixels.size(), shot->byte_size());
    expect_quadrants(*shot);
    grabber_.recycle(std::move(*shot));
  };
  expect_size(w, h);
  {
    TestMonitor monitor(display_->get(), w / 4, h / 4, w / 2, h / 2);
    if (!monitor.ok()) GTEST_SKIP() << "the display has no RandR output";
    expect_size(w / 2, h / 2);
    expect_size(w / 2, h / 2);
  }
  expect_size(w, h);
}

TEST(ScreenCaptureWithoutDisplay, NoScreenAndNoFile) {
  test::TempHome home;
  platform::ScreenGrabber grabber_;
  for (std::optional<std::string> display : {std::optional<std::string>(":4093"), std::optional<std::string>()}) {
    test::ScopedEnv env("DISPLAY", display);
    auto shot = grabber_.capture_first_monitor();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error(), "No screen");
    auto command = capture::capture_screen_command(grabber_);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error(), "No screen");
  }
  EXPECT_FALSE(fs::exists(home.root() / "Desktop"));
}
