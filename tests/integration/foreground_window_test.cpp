// The foreground window read through EWMH on a real X server (Xvfb): the test plays the window
// manager's part and sets the root's _NET_ACTIVE_WINDOW itself.
// NEEDS: display
// RESOURCE_LOCK: display
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "platform/foreground.hpp"
#include "support/temp_home.hpp"
#include "support/test_display.hpp"

using namespace ombrelith;
namespace fs = std::filesystem;

namespace {

fs::path own_executable() { return fs::read_symlink("/proc/self/exe"); }

class ForegroundWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    auto name = test::TestDisplay::name();
    if (!name) GTEST_SKIP() << "OMBRELITH_TEST_DISPLAY is not set";
    display_ = std::make_unique<test::TestDisplay>(*name);
    ASSERT_TRUE(display_->ok()) << "cannot open " << *name;
    d_ = display_->get();
    active_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    net_wm_name_ = XInternAtom(d_, "_NET_WM_NAME", False);
    net_wm_pid_ = XInternAtom(d_, "_NET_WM_PID", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    window_ = XCreateSimpleWindow(d_, display_->root(), 0, 0, 100, 100, 0, 0, 0);
    set_cardinal(net_wm_pid_, XA_CARDINAL, static_cast<long>(getpid()));
    activate(window_);
  }

  void TearDown() override {
    if (!display_ || !display_->ok()) return;
    XDeleteProperty(d_, display_->root(), active_);
    XDestroyWindow(d_, window_);
    XSync(d_, False);
  }

  void set_cardinal(Atom property, Atom type, long value, Window w = 0) {
    XChangeProperty(d_, w ? w : window_, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
    XSync(d_, False);
  }
  void set_text(Atom property, Atom type, const std::string& text) {
    XChangeProperty(d_, window_, property, type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    XSync(d_, False);
  }
  void activate(Window w) { set_cardinal(active_, XA_WINDOW, static_cast<long>(w), display_->root()); }

  test::TempHome home_;
  test::TempDir no_system_apps_;
  test::ScopedEnv data_dirs_{"XDG_DATA_DIRS", no_system_apps_.path().string()};
  std::unique_ptr<test::TestDisplay> display_;
  Display* d_ = nullptr;
  Window window_ = 0;
  Atom active_ = None, net_wm_name_ = None, net_wm_pid_ = None, utf8_ = None;
};

}  // namespace

TEST_F(ForegroundWindow, TitleAndProgramOfTheActiveWindow) {
  set_text(net_wm_name_, utf8_, "main.rs - project - Editor ✓");
  set_text(XA_WM_NAME, XA_STRING, "legacy title");
  auto fg = platform::foreground_window();
  EXPECT_EQ(fg.title, "main.rs - project - Editor ✓");
  EXPECT_EQ(fg.app, own_executable().filename().string());

  // An installed desktop entry for the program gives its name.
  fs::create_directories(home_.data_dir() / "applications");
  std::ofstream(home_.data_dir() / "applications" / "ombrelith-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Capture Test Program\nExec=" << own_executable().string() << " %U\n";
  EXPECT_EQ(platform::foreground_window().app, "Capture Test Program");
}

TEST_F(ForegroundWindow, TitleForms) {
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_title += "é";
  struct Case {
    const char* what;
    std::optional<std::string> net_wm_name;  // UTF8_STRING
    std::optional<std::string> wm_name;      // STRING (Latin-1)
    std::string want;
  } cases[] = {
      {"the EWMH name first", "Ünïcode name", "latin", "Ünïcode name"},
      {"WM_NAME in Latin-1 without it", std::nullopt, "caf\xe9 menu", "café menu"},
      {"cut to 254 characters, not bytes", long_title, std::nullopt, long_title.substr(0, 254 * 2)},
      {"invalid UTF-8 replaced", std::string("bad \xff byte"), std::nullopt, "bad \uFFFD byte"},
      {"empty title", "", std::nullopt, ""},
      {"no title at all", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    XDeleteProperty(d_, window_, net_wm_name_);
    XDeleteProperty(d_, window_, XA_WM_NAME);
    if (c.net_wm_name) set_text(net_wm_name_, utf8_, *c.net_wm_name);
    if (c.wm_name) set_text(XA_WM_NAME, XA_STRING, *c.wm_name);
    XSync(d_, False);
    EXPECT_EQ(platform::foreground_window().title, c.want) << c.what;
  }
}

TEST_F(ForegroundWindow, NoProgramWithoutALocalProcess) {
  set_text(net_wm_name_, utf8_, "Remote");
  // A window from another host: its process id means nothing here.
  set_text(XA_WM_CLIENT_MACHINE, XA_STRING, "some-other-host.invalid");
  auto fg = platform::foreground_window();
  EXPECT_EQ(fg.title, "Remote");
  EXPECT_EQ(fg.app, std::nullopt);

  XDeleteProperty(d_, window_, XA_WM_CLIENT_MACHINE);
  XDeleteProperty(d_, window_, net_wm_pid_);
  XSync(d_, False);
  fg = platform::foreground_window();
  EXPECT_EQ(fg.title, "Remote");
  EXPECT_EQ(fg.app, std::nullopt);
}

TEST_F(ForegroundWindow, NoActiveWindowGivesNothing) {
  set_text(net_wm_name_, utf8_, "Somewhere");
  const Window gone = XCreateSimpleWindow(d_, display_->root(), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d_, gone);
  struct Case {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"None", [&] { activate(None); }},
      {"no property",
       [&] {
         XDeleteProperty(d_, display_->root(), active_);
         XSync(d_, False);
       }},
      {"a destroyed window", [&] { activate(gone); }},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto fg = platform::foreground_window();
    EXPECT_EQ(fg.title, std::nullopt) << c.what;
    EXPECT_EQ(fg.app, std::nullopt) << c.what;
  }
  activate(window_);
  EXPECT_EQ(platform::foreground_window().title, "Somewhere");
}

TEST(ForegroundWindowWithoutDisplay, Nothing) {
  test::ScopedEnv env("DISPLAY", ":4093");
  auto fg = platform::foreground_window();
  EXPECT_EQ(fg.title, std::nullopt);
  EXPECT_EQ(fg.app, std::nullopt);
}
