// Per-connection X error trapping.
#include "platform/linux/x11_connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <utility>

// For XESetWireToError's xError; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace ombrelith::platform::x11 {
namespace {

// The first unread error of each open connection. The hook runs on the thread that is inside an
// Xlib call on that connection.
std::mutex errors_mutex;
std::unordered_map<Display*, int> first_error;

Bool record_error(Display* display, XErrorEvent* event, xError*) {
  std::lock_guard lock(errors_mutex);
  auto it = first_error.find(display);
  if (it != first_error.end() && it->second == 0) it->second = event->error_code;
  return False;  // handled: Xlib does not call the process-wide handler
}

// Called when the connection breaks. Returning (instead of the default exit) leaves the
// connection marked dead, and every later call on it fails.
void keep_running(Display*, void*) {}

}  // namespace

std::unique_ptr<Connection> Connection::open(const std::string& name) {
  Display* display = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (display == nullptr) return nullptr;
  {
    std::lock_guard lock(errors_mutex);
    first_error[display] = 0;
  }
  // Error codes 1..255 cover the core protocol's and every extension's errors.
  for (int code = 1; code < 256; ++code) XESetWireToError(display, code, record_error);
  XSetIOErrorExitHandler(display, keep_running, nullptr);
  return std::unique_ptr<Connection>(new Connection(display));
}

Connection::~Connection() {
  {
    // Forgotten first: once closed, the address may serve another thread's new connection.
    std::lock_guard lock(errors_mutex);
    first_error.erase(display_);
  }
  if (!abandoned_) XCloseDisplay(display_);
}

bool Connection::alive() const {
  if (abandoned_) return false;
  pollfd p{ConnectionNumber(display_), POLLIN, 0};
  if (::poll(&p, 1, 0) < 0) return true;  // no verdict: let the request decide
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return false;
  if (!(p.revents & POLLIN)) return true;
  char byte;
  return ::recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;  // 0: the server closed its end
}

void Connection::abandon() {
  if (abandoned_) return;
  abandoned_ = true;
  ::close(ConnectionNumber(display_));
}

int Connection::sync() {
  XSync(display_, False);
  return take_error();
}

int Connection::take_error() {
  std::lock_guard lock(errors_mutex);
  int code = 0;
  std::swap(code, first_error[display_]);
  return code;
}

}  // namespace ombrelith::platform::x11
