// Screen capture on X11: XRandR monitors in the server's order, then the first monitor's rectangle
// of the root window through MIT-SHM, or a plain GetImage when shared memory is unavailable. The
// connection and the shared segment stay open between captures (see Session), and the picture's
// buffer is reused when the caller hands it back (ScreenGrabber::recycle).
#include "platform/screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/x11_connection.hpp"
#include "platform/pixel_convert.hpp"

namespace ombrelith::platform {
namespace screen_detail {

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct MonitorsDeleter {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};

// The first monitor's rectangle, clipped to the root window. A server without RandR 1.5 has one
// monitor: the whole screen.
Result<Rect> first_monitor(x11::Connection& x) {
  Display* d = x.display();
  const Rect screen{0, 0, DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      (major == 1 && minor < 5))
    return screen.width > 0 && screen.height > 0 ? Result<Rect>(screen) : fail(kNoScreen);

  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsDeleter> monitors(XRRGetMonitors(d, x.root(), True, &count));
  if (count < 0 || x.take_error() != 0) return fail("Could not list the monitors (XRandR)");
  if (count == 0 || !monitors) return fail(kNoScreen);
  const XRRMonitorInfo& m = monitors.get()[0];
  Rect r;
  r.x = std::clamp(m.x, 0, screen.width);
  r.y = std::clamp(m.y, 0, screen.height);
  r.width = std::min(m.x + m.width, screen.width) - r.x;
  r.height = std::min(m.y + m.height, screen.height) - r.y;
  if (r.width <= 0 || r.height <= 0) return fail(kNoScreen);
  return r;
}

// A System V shared-memory segment attached here and in the X server, released in reverse.
class SharedImage {
 public:
  // Nothing when the server or this process cannot share the segment.
  static std::unique_ptr<SharedImage> create(x11::Connection& x, Visual* visual, int depth, const Rect& r) {
    std::unique_ptr<SharedImage> s(new SharedImage(x));
    s->image_.reset(XShmCreateImage(x.display(), visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &s->info_,
                                    static_cast<unsigned>(r.width), static_cast<unsigned>(r.height)));
    if (!s->image_) return nullptr;
    const std::size_t size = static_cast<std::size_t>(s->image_->bytes_per_line) * r.height;
    s->info_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (s->info_.shmid < 0) return nullptr;
    void* address = shmat(s->info_.shmid, nullptr, 0);
    // shmat reports failure with the address (void*)-1, which can only be named by this cast.
    if (address == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      shmctl(s->info_.shmid, IPC_RMID, nullptr);
      return nullptr;
    }
    s->info_.shmaddr = s->image_->data = static_cast<char*>(address);
    s->info_.readOnly = False;
    const bool attached = XShmAttach(x.display(), &s->info_) && x.sync() == 0;
    // Marked for removal at once: the segment then disappears with its last detach, even if this
    // process dies in between.
    shmctl(s->info_.shmid, IPC_RMID, nullptr);
    s->attached_ = attached;
    if (!attached) return nullptr;
    return s;
  }

  ~SharedImage() {
    if (attached_ && !x_.abandoned()) {
      XShmDetach(x_.display(), &info_);
      x_.sync();
    }
    if (image_) image_->data = nullptr;  // the segment is not XDestroyImage's to free
    if (info_.shmaddr != nullptr) shmdt(info_.shmaddr);
  }

  SharedImage(const SharedImage&) = delete;
  SharedImage& operator=(const SharedImage&) = delete;

  // Reads the rectangle of the root window into the segment.
  bool read(const Rect& r) {
    return XShmGetImage(x_.display(), x_.root(), image_.get(), r.x, r.y, AllPlanes) && x_.sync() == 0;
  }

  const XImage& image() const { return *image_; }

 private:
  explicit SharedImage(x11::Connection& x) : x_(x) { info_.shmaddr = nullptr; }

  x11::Connection& x_;
  XShmSegmentInfo info_{};
  ImagePtr image_;
  bool attached_ = false;
};

// How one colour channel sits in a pixel value.
struct Channel {
  unsigned long mask;
  int shift;
  unsigned long max;  // the channel's largest value after the shift

  explicit Channel(unsigned long m)
      : mask(m), shift(m ? std::countr_zero(m) : 0), max(m ? m >> std::countr_zero(m) : 0) {}

  std::uint8_t to_byte(unsigned long pixel) const {
    if (max == 0) return 0;
    unsigned long v = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(max == 255 ? v : (v * 255 + max / 2) / max);
  }
};

unsigned long read_pixel(const std::uint8_t* p, int bytes, bool msb_first) {
  unsigned long v = 0;
  for (int i = 0; i < bytes; ++i) {
    unsigned long byte = p[i];
    v |= msb_first ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
  }
  return v;
}

// The server's pixels as RGBA, written into `storage` (an earlier picture's buffer, or empty).
// Handles TrueColor and DirectColor visuals of 8 to 32 bits per pixel through the visual's masks;
// the common 32-bit x8r8g8b8 layout takes the vector path.
Result<RgbaImage> to_rgba(const XImage& image, const Visual& visual, std::vector<std::uint8_t> storage) {
  if ((visual.c_class != TrueColor && visual.c_class != DirectColor) || image.bits_per_pixel % 8 != 0 ||
      image.bits_per_pixel < 8 || image.bits_per_pixel > 32)
    return fail("Unsupported screen format");
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.pixels = std::move(storage);
  out.pixels.resize(out.byte_size());
  const int bytes = image.bits_per_pixel / 8;
  const bool msb_first = image.byte_order == MSBFirst;
  const auto* src = reinterpret_cast<const std::uint8_t*>(image.data);

  const bool x8r8g8b8 = bytes == 4 && visual.red_mask == 0xff0000 && visual.green_mask == 0xff00 &&
                        visual.blue_mask == 0xff && msb_first == (std::endian::native == std::endian::big);
  if (x8r8g8b8) {
    bgrx_to_rgba(src, static_cast<std::size_t>(image.bytes_per_line), image.width, image.height, out.pixels.data());
    return out;
  }

  const Channel red(visual.red_mask), green(visual.green_mask), blue(visual.blue_mask);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y) * image.bytes_per_line;
    std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * out.width * 4];
    for (int x = 0; x < image.width; ++x) {
      const unsigned long p = read_pixel(row + static_cast<std::size_t>(x) * bytes, bytes, msb_first);
      dst[4 * x + 0] = red.to_byte(p);
      dst[4 * x + 1] = green.to_byte(p);
      dst[4 * x + 2] = blue.to_byte(p);
      dst[4 * x + 3] = 255;
    }
  }
  return out;
}

// A connection and its shared-memory image, kept from one capture to the next. A freshly mapped
// segment costs the X server and this process a page fault for every 4 KiB page on first touch,
// which takes far longer than copying the pixels; a kept one is only copied into.
class Session {
 public:
  // Nothing when the display cannot be opened.
  static std::unique_ptr<Session> open(const std::string& display_name) {
    auto x = x11::Connection::open(display_name);
    if (!x) return nullptr;
    return std::unique_ptr<Session>(new Session(display_name, std::move(x)));
  }

  const std::string& display_name() const { return display_name_; }

  // False once the server has gone; such a session is given up without a request (see
  // x11::Connection::alive).
  bool alive() const { return x_->alive(); }
  void abandon() { x_->abandon(); }

  // Captures into `storage` when it is large enough (see ScreenGrabber::recycle).
  Result<RgbaImage> capture(std::vector<std::uint8_t> storage) {
    // Asked every time: RandR 1.5 monitors can be added, moved or removed (xrandr --setmonitor)
    // without any event to the clients, so a kept answer could name a monitor that has gone.
    auto rect = first_monitor(*x_);
    if (!rect) return fail(std::move(rect.error()));
    Display* d = x_->display();
    Visual* visual = DefaultVisual(d, DefaultScreen(d));
    if (use_shm_ && shared_ && (shared_->image().width != rect->width || shared_->image().height != rect->height))
      shared_.reset();
    if (use_shm_ && !shared_) {
      shared_ = SharedImage::create(*x_, visual, DefaultDepth(d, DefaultScreen(d)), *rect);
      use_shm_ = shared_ != nullptr;
    }
    if (use_shm_) {
      if (shared_->read(*rect)) return to_rgba(shared_->image(), *visual, std::move(storage));
      shared_.reset();
      use_shm_ = false;  // plain GetImage from now on
    }
    ImagePtr image(XGetImage(d, x_->root(), rect->x, rect->y, static_cast<unsigned>(rect->width),
                             static_cast<unsigned>(rect->height), AllPlanes, ZPixmap));
    if (!image || x_->take_error() != 0) return fail("Could not read the screen's pixels");
    return to_rgba(*image, *visual, std::move(storage));
  }

 private:
  Session(std::string display_name, std::unique_ptr<x11::Connection> x)
      : display_name_(std::move(display_name)), x_(std::move(x)), use_shm_(XShmQueryExtension(x_->display())) {}

  std::string display_name_;
  std::unique_ptr<x11::Connection> x_;
  bool use_shm_;
  std::unique_ptr<SharedImage> shared_;  // declared after x_: released before the connection closes
};

}  // namespace screen_detail

using screen_detail::Session;

ScreenGrabber::ScreenGrabber() = default;
ScreenGrabber::~ScreenGrabber() = default;

Result<RgbaImage> ScreenGrabber::capture_first_monitor() {
  // One session, used by one capture at a time.
  std::lock_guard lock(mutex_);
  std::unique_ptr<Session>* session = &session_;

  const char* env = std::getenv("DISPLAY");
  const std::string display_name = env != nullptr ? env : "";
  if (*session && !(*session)->alive()) {
    (*session)->abandon();
    session->reset();
  }
  if (*session && (*session)->display_name() != display_name) session->reset();
  if (*session) {
    if (auto image = (*session)->capture(std::move(spare_))) return image;
    session->reset();  // the kept connection may have gone stale: try once afresh
  }
  if (display_name.empty()) return fail(kNoScreen);
  *session = Session::open(display_name);
  if (!*session) return fail(kNoScreen);
  auto image = (*session)->capture(std::move(spare_));
  if (!image) session->reset();
  return image;
}

void ScreenGrabber::recycle(RgbaImage&& image) {
  std::lock_guard lock(mutex_);
  spare_ = std::move(image.pixels);
  image = {};
}

}  // namespace ombrelith::platform
