// A private Xlib connection for one operation, used by one thread.
//
// Xlib's process-wide error handler ends the process by default, and the window toolkit installs
// its own; neither may be swapped from a worker thread. This connection instead routes every
// protocol error on itself to a per-connection hook that only records it, so a vanished window or a
// refused shared-memory segment becomes a checkable failure.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace ombrelith::platform::x11 {

class Connection {
 public:
  // Opens the named display, or the one $DISPLAY names when `name` is empty; nullptr when it
  // cannot be opened.
  static std::unique_ptr<Connection> open(const std::string& name = {});

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }

  // Waits for the server to handle every request sent so far; returns the error code of the
  // first failed one since the last call (0 when none) and forgets it.
  int sync();

  // The first error code recorded since the last call, without a round trip; forgets it.
  int take_error();

  // Whether the server still holds the connection, judged from the socket alone. Xlib ends the
  // process when a request meets a closed connection, so a kept connection is checked before use.
  bool alive() const;

  // Gives up a connection whose server has gone, without a request: the socket is closed and
  // Xlib's state for it is left allocated. Nothing may use the connection afterwards.
  void abandon();
  bool abandoned() const { return abandoned_; }

 private:
  explicit Connection(Display* display) : display_(display) {}
  Display* display_;
  bool abandoned_ = false;
};

}  // namespace ombrelith::platform::x11
