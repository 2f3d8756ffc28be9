// The foreground window on X11 through EWMH: the root's _NET_ACTIVE_WINDOW, the window's
// _NET_WM_NAME (else WM_NAME), and its _NET_WM_PID's executable (/proc/PID/exe).
#include "platform/foreground.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <glib.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/linux/desktop_entries.hpp"
#include "platform/linux/x11_connection.hpp"

namespace ombrelith::platform {
namespace {

// Enough bytes for kMaxTitleChars characters of up to four bytes each.
constexpr long kMaxPropertyLongs = 1024;

struct Property {
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  std::string bytes;  // format 8: the bytes; format 32: the values as longs
};

struct XFreeDeleter {
  void operator()(unsigned char* p) const { XFree(p); }
};

// The property's value; nothing when the window lacks it or cannot be read.
std::optional<Property> read_property(x11::Connection& x, Window window, Atom name) {
  Property p;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  int status = XGetWindowProperty(x.display(), window, name, 0, kMaxPropertyLongs, False, AnyPropertyType, &p.type,
                                  &p.format, &p.items, &after, &raw);
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (status != Success || x.take_error() != 0 || p.type == None || !data) return std::nullopt;
  const std::size_t unit = p.format == 32 ? sizeof(long) : static_cast<std::size_t>(p.format / 8);
  p.bytes.assign(reinterpret_cast<const char*>(data.get()), p.items * unit);
  return p;
}

std::optional<long> first_cardinal(const std::optional<Property>& p) {
  if (!p || p->format != 32 || p->items < 1) return std::nullopt;
  long v;
  std::memcpy(&v, p->bytes.data(), sizeof v);
  return v;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Valid UTF-8 (invalid bytes replaced), cut to at most `max_chars` characters.
std::string clean_title(std::string text, std::size_t max_chars) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  if (static_cast<std::size_t>(g_utf8_strlen(out.data(), static_cast<gssize>(out.size()))) > max_chars) {
    const char* end = g_utf8_offset_to_pointer(out.data(), static_cast<glong>(max_chars));
    out.resize(static_cast<std::size_t>(end - out.data()));
  }
  return out;
}

// The window's title: _NET_WM_NAME, else WM_NAME in its encoding; empty when it has neither.
std::string window_title(x11::Connection& x, Window window, Atom net_wm_name, Atom utf8_string, Atom compound_text) {
  if (auto p = read_property(x, window, net_wm_name); p && p->format == 8 && p->type == utf8_string) return p->bytes;
  auto p = read_property(x, window, XA_WM_NAME);
  if (!p || p->format != 8) return {};
  if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
  if (p->type == compound_text) {
    XTextProperty text{reinterpret_cast<unsigned char*>(p->bytes.data()), p->type, p->format, p->items};
    char** list = nullptr;
    int count = 0;
    std::string out;
    if (Xutf8TextPropertyToTextList(x.display(), &text, &list, &count) >= Success && list != nullptr) {
      for (int i = 0; i < count; ++i) out += list[i];
      XFreeStringList(list);
      return out;
    }
  }
  return p->bytes;  // UTF8_STRING, or an encoding this reader does not convert
}

std::string host_name() {
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

// The program of a window's process, when the process runs on this machine.
std::optional<std::filesystem::path> window_executable(x11::Connection& x, Window window, Atom net_wm_pid) {
  // A client of another host sets its own host's process ids.
  if (auto machine = read_property(x, window, XA_WM_CLIENT_MACHINE); machine && machine->format == 8) {
    std::string_view m(machine->bytes);
    if (auto nul = m.find('\0'); nul != std::string_view::npos) m = m.substr(0, nul);
    if (!m.empty() && m != host_name()) return std::nullopt;
  }
  auto pid = first_cardinal(read_property(x, window, net_wm_pid));
  if (!pid || *pid <= 0) return std::nullopt;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(*pid) / "exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  // A replaced or deleted program file reads as "path (deleted)".
  std::string text = exe.string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) exe = text.substr(0, text.size() - kDeleted.size());
  return exe;
}

}  // namespace

ForegroundWindow foreground_window() {
  ForegroundWindow result;
  auto x = x11::Connection::open();
  if (!x) return result;

  const char* names[] = {"_NET_ACTIVE_WINDOW", "_NET_WM_NAME", "_NET_WM_PID", "UTF8_STRING", "COMPOUND_TEXT"};
  Atom atoms[std::size(names)] = {};
  if (!XInternAtoms(x->display(), const_cast<char**>(names), static_cast<int>(std::size(names)), False, atoms))
    return result;
  const auto [net_active_window, net_wm_name, net_wm_pid, utf8_string, compound_text] = atoms;

  auto active = first_cardinal(read_property(*x, x->root(), net_active_window));
  if (!active || *active == 0) return result;
  const auto window = static_cast<Window>(*active);

  // A window that is gone by now counts as none.
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x->display(), window, &attributes) || x->take_error() != 0) return result;

  result.title = clean_title(window_title(*x, window, net_wm_name, utf8_string, compound_text), kMaxTitleChars);
  if (auto exe = window_executable(*x, window, net_wm_pid)) result.app = program_description(*exe);
  return result;
}

}  // namespace ombrelith::platform
