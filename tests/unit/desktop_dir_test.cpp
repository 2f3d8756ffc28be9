#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
namespace fs = std::filesystem;

namespace {

void write_user_dirs(const test::TempHome& home, const std::string& text) {
  fs::create_directories(home.root() / ".config");
  std::ofstream(home.root() / ".config" / "user-dirs.dirs") << text;
}

}  // namespace

TEST(DesktopDir, UserDirsFileThenHomeDesktop) {
  struct Case {
    const char* file;  // nullptr: no user-dirs.dirs
    const char* want;  // relative to HOME unless absolute
  } cases[] = {
      {nullptr, "Desktop"},
      {"# written by "
       "xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "Schreibtisch"},
      {"XDG_DESKTOP_DIR=\"/srv/desk top\"\n", "/srv/desk top"},
      {"XDG_DESKTOP_DIR=\"$HOME/\"\n", ""},  // the home folder itself
      {"XDG_DESKTOP_DIR=\"${HOME}/Bureau\"\n", "Bureau"},
      {"XDG_DESKTOP_DIR=\"$HOME/Esc\\\"aped\"\n", "Esc\"aped"},
      {"XDG_DESKTOP_DIR=\"$HOME/One\"\nXDG_DESKTOP_DIR=\"$HOME/Two\"\n", "Two"},  // the last one wins
      {"XDG_DESKTOP_DIR=\"relative/path\"\n", "Desktop"},                         // invalid forms are ignored
      {"XDG_DESKTOP_DIR=$HOME/Unquoted\n", "Desktop"},
      {"#XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", "Desktop"},
  };
  for (const auto& c : cases) {
    test::TempHome home;
    if (c.file != nullptr) write_user_dirs(home, c.file);
    const fs::path want = fs::path(c.want).is_absolute() ? fs::path(c.want)
                          : std::string(c.want).empty()  ? home.root()
                                                         : home.root() / c.want;
    EXPECT_EQ(platform::desktop_dir(), want) << (c.file ? c.file : "(no file)");
  }
}

TEST(DesktopDir, AbsoluteEnvironmentVariableComesFirst) {
  test::TempHome home;
  write_user_dirs(home, "XDG_DESKTOP_DIR=\"$HOME/FromFile\"\n");
  {
    test::ScopedEnv env("XDG_DESKTOP_DIR", "/tmp/from-env");
    EXPECT_EQ(platform::desktop_dir(), fs::path("/tmp/from-env"));
  }
  test::ScopedEnv relative("XDG_DESKTOP_DIR", "not/absolute");
  EXPECT_EQ(platform::desktop_dir(), home.root() / "FromFile");
}

TEST(DesktopDir, ConfigFolderFollowsXdgConfigHome) {
  test::TempHome home;
  test::TempDir config;
  test::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Elsewhere\"\n";
  EXPECT_EQ(platform::desktop_dir(), home.root() / "Elsewhere");
}
