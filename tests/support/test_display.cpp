#include "support/test_display.hpp"

#include <X11/Xutil.h>

#include <bit>
#include <cstdlib>
#include <thread>

namespace ombrelith::test {

std::optional<std::string> TestDisplay::name() {
  const char* v = std::getenv("OMBRELITH_TEST_DISPLAY");
  if (v == nullptr || v[0] == '\0') return std::nullopt;
  return std::string(v);
}

TestDisplay::TestDisplay(const std::string& name) : env_("DISPLAY", name), display_(XOpenDisplay(name.c_str())) {}

TestDisplay::~TestDisplay() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long TestDisplay::pixel(std::array<int, 3> rgb) const {
  const Visual* v = DefaultVisual(display_, DefaultScreen(display_));
  auto place = [](int value, unsigned long mask) {
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return ((static_cast<unsigned long>(value) * max + 127) / 255) << shift;
  };
  return place(rgb[0], v->red_mask) | place(rgb[1], v->green_mask) | place(rgb[2], v->blue_mask);
}

std::array<int, 3> TestDisplay::shown(std::array<int, 3> rgb) const {
  const Visual* v = DefaultVisual(display_, DefaultScreen(display_));
  const unsigned long p = pixel(rgb);
  auto channel = [p](unsigned long mask) {
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return static_cast<int>((((p & mask) >> shift) * 255 + max / 2) / max);
  };
  return {channel(v->red_mask), channel(v->green_mask), channel(v->blue_mask)};
}

bool TestDisplay::wait_until(const std::function<bool()>& done) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

PictureWindow::PictureWindow(TestDisplay& display, const std::vector<FilledRect>& rects)
    : display_(display), rects_(rects) {
  Display* d = display.get();
  const int screen = DefaultScreen(d);
  pixmap_ = XCreatePixmap(d, display.root(), static_cast<unsigned>(display.width()),
                          static_cast<unsigned>(display.height()), static_cast<unsigned>(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, pixmap_, 0, nullptr);
  for (const FilledRect& r : rects) {
    XSetForeground(d, gc, display.pixel(r.rgb));
    XFillRectangle(d, pixmap_, gc, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
  }
  XFreeGC(d, gc);

  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = pixmap_;
  window_ = XCreateWindow(d, display.root(), 0, 0, static_cast<unsigned>(display.width()),
                          static_cast<unsigned>(display.height()), 0, CopyFromParent, InputOutput, CopyFromParent,
                          CWOverrideRedirect | CWBackPixmap, &attributes);
  XMapRaised(d, window_);
  XSync(d, False);
}

PictureWindow::~PictureWindow() {
  Display* d = display_.get();
  XDestroyWindow(d, window_);
  XFreePixmap(d, pixmap_);
  XSync(d, False);
}

bool PictureWindow::shown() const {
  Display* d = display_.get();
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, window_, &a) || a.map_state != IsViewable) return false;
  for (const FilledRect& r : rects_) {
    // The colour on top at the rectangle's first pixel: the last rectangle painted there.
    std::array<int, 3> want = r.rgb;
    for (const FilledRect& o : rects_)
      if (r.x >= o.x && r.x < o.x + o.width && r.y >= o.y && r.y < o.y + o.height) want = o.rgb;
    XImage* image = XGetImage(d, display_.root(), r.x, r.y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    const unsigned long got = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    if (got != display_.pixel(want)) return false;
  }
  return true;
}

}  // namespace ombrelith::test
