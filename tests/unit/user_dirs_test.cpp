// The XDG user folders from user-dirs.dirs, and the download folder with its fallback.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/user_dirs.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using test::ScopedEnv;
using test::TempHome;

namespace {

// Creates HOME/.config first, because an ofstream fails quietly when the folder is missing; the
// file is then overwritten with the given text.
void write_user_dirs(const TempHome& home, const std::string& text) {
  std::filesystem::create_directories(home.root() / ".config");
  std::ofstream(home.root() / ".config" / "user-dirs.dirs") << text;
}

TEST(UserDirs, ReadsTheSettingsFileInItsOwnForms) {
  struct Case {
    const char* line;
    std::optional<std::string> expected;  // relative to HOME unless absolute
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"${HOME}/dl\"", "dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", ""},
      {"  XDG_DOWNLOAD_DIR=\"/srv/with \\\"quote\\\"\"", "/srv/with \"quote\""},
      {"XDG_DOWNLOAD_DIR=\"relative/path\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEWARD/x\"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/open-quote", std::nullopt},
      {"# XDG_DOWNLOAD_DIR=\"$HOME/commented\"", std::nullopt},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome home;
    // Unsets XDG_DOWNLOAD_DIR so that only the file decides the result, since the environment
    // value would take priority.
    ScopedEnv no_override("XDG_DOWNLOAD_DIR", std::nullopt);
    write_user_dirs(home, std::string("# written by xdg-user-dirs-update\n") + c.line + "\n");
    std::optional<std::filesystem::path> expected;
    // A leading slash keeps the expected path absolute, an empty value stands for HOME itself, and
    // anything else is joined to HOME, so "dl" becomes HOME/dl.
    if (c.expected)
      expected = c.expected->starts_with("/") ? std::filesystem::path(*c.expected)
                                              : (c.expected->empty() ? home.root() : home.root() / *c.expected);
    // Streaming the line names the failing case in the message.
    EXPECT_EQ(platform::xdg_user_dir("DOWNLOAD"), expected) << c.line;
  }
}

TEST(UserDirs, LaterLineWinsAndTheEnvironmentWinsOverTheFile) {
  TempHome home;
  write_user_dirs(home, "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n");
  {
    ScopedEnv no_override("XDG_DOWNLOAD_DIR", std::nullopt);
    // Both lines set the same key, and the later one, "second", is expected to win.
    EXPECT_EQ(platform::xdg_user_dir("DOWNLOAD"), home.root() / "second");
  }
  // Set after the inner scope has restored the variable, so this value must beat "second" from the
  // file.
  ScopedEnv override("XDG_DOWNLOAD_DIR", (home.root() / "from-env").string());
  EXPECT_EQ(platform::xdg_user_dir("DOWNLOAD"), home.root() / "from-env");
}

TEST(UserDirs, DownloadFolderFallsBackToHomeDownloadsAndIsCreated) {
  TempHome home;
  ScopedEnv no_override("XDG_DOWNLOAD_DIR", std::nullopt);
  // With neither a file nor an override, HOME/Downloads is expected and must exist after the call.
  auto dir = platform::download_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.root() / "Downloads");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));

  // A file written afterwards must be read on the next call, and its nested folders created.
  write_user_dirs(home, "XDG_DOWNLOAD_DIR=\"$HOME/new/nested\"\n");
  EXPECT_EQ(platform::download_dir(), home.root() / "new" / "nested");
  EXPECT_TRUE(std::filesystem::is_directory(home.root() / "new" / "nested"));
}

}  // namespace
