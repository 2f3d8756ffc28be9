// The X display the test script starts for display tests (OMBRELITH_TEST_DISPLAY), with DISPLAY
// pointed at it for the test's scope, and a helper window to show a known picture on it.
#pragma once

#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace ombrelith::test {

// The display named by OMBRELITH_TEST_DISPLAY; nothing when it is unset or cannot be opened.
class TestDisplay {
 public:
  static std::optional<std::string> name();

  explicit TestDisplay(const std::string& name);
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* get() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  int width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  // The default visual's pixel value of an RGB colour.
  unsigned long pixel(std::array<int, 3> rgb) const;
  // The colour as the default visual shows it (a 16-bit visual keeps fewer bits of each channel).
  std::array<int, 3> shown(std::array<int, 3> rgb) const;

  // Polls `done` until it holds or five seconds pass; returns whether it held.
  bool wait_until(const std::function<bool()>& done) const;

 private:
  ScopedEnv env_;
  Display* display_ = nullptr;
};

struct FilledRect {
  int x, y, width, height;
  std::array<int, 3> rgb;
};

// An override-redirect window over the whole screen whose background is the given rectangles,
// painted in order (the first usually fills everything). Mapped and on top when `shown()`.
class PictureWindow {
 public:
  PictureWindow(TestDisplay& display, const std::vector<FilledRect>& rects);
  ~PictureWindow();
  PictureWindow(const PictureWindow&) = delete;
  PictureWindow& operator=(const PictureWindow&) = delete;

  // Whether the server now shows the picture: the window is viewable and each rectangle's first
  // pixel reads back in the colour painted last there.
  bool shown() const;

 private:
  TestDisplay& display_;
  std::vector<FilledRect> rects_;
  Pixmap pixmap_ = 0;
  Window window_ = 0;
};

}  // namespace ombrelith::test
