#include <gtest/gtest.h>

#include <fstream>

#include "platform/linux/desktop_entries.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
namespace fs = std::filesystem;

namespace {

// A user and a system applications folder, searched in that order.
struct Apps {
  test::TempHome home;
  test::TempDir system;
  test::ScopedEnv data_home{"XDG_DATA_HOME", (home.root() / "data").string()};
  test::ScopedEnv data_dirs{"XDG_DATA_DIRS", system.path().string()};

  fs::path user_dir() const { return home.root() / "data" / "applications"; }
  fs::path system_dir() const { return system.path() / "applications"; }

  static void write(const fs::path& dir, const std::string& id, const std::string& body) {
    fs::create_directories((dir / id).parent_path());
    std::ofstream(dir / id) << body;
  }
};

std::string entry(const std::string& name, const std::string& exec, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nName[de]=Lokalisiert\nExec=" + exec + "\n" + extra;
}

}  // namespace

TEST(ProgramDescription, NameOfTheEntryWhoseExecNamesTheExecutable) {
  Apps apps;
  Apps::write(apps.system_dir(), "other.desktop", entry("Other", "/usr/bin/other %U"));
  Apps::write(apps.system_dir(), "editor.desktop", entry("Text Editor", "/opt/editor/bin/editor --new-window %F"));
  Apps::write(apps.system_dir(), "vendor/quoted.desktop", entry("Quoted App", "\"/opt/My Apps/quoted\" %u"));
  Apps::write(apps.system_dir(), "wrapped.desktop", entry("Wrapped", "env GDK_BACKEND=x11 LANG=C wrapped-app %u"));
  Apps::write(apps.system_dir(), "link.desktop", "[Desktop Entry]\nType=Link\nName=A Link\nExec=linked\n");
  Apps::write(apps.system_dir(), "gone.desktop", entry("Gone", "gone", "Hidden=true\n"));
  Apps::write(
      apps.system_dir(), "other-group.desktop",
      "[Desktop Entry]\nType=Application\nName=Main\nExec=main-app\n[Desktop Action new]\nName=Wrong\nExec=grouped\n");

  struct Case {
    const char* exe;
    const char* want;
  } cases[] = {
      {"/opt/editor/bin/editor", "Text Editor"},
      {"/usr/lib/editor/editor", "Text Editor"},  // same file name
      {"/opt/My Apps/quoted", "Quoted App"},
      {"/usr/bin/wrapped-app", "Wrapped"},
      {"/usr/bin/linked", "linked"},    // not an application entry
      {"/usr/bin/gone", "gone"},        // hidden (deleted) entry
      {"/usr/bin/grouped", "grouped"},  // Exec of another group
      {"/usr/bin/main-app", "Main"},
      {"/usr/local/bin/unknown-tool", "unknown-tool"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::program_description(c.exe), c.want) << c.exe;
}

TEST(ProgramDescription, UserEntryHidesTheSystemEntryOfTheSameId) {
  Apps apps;
  Apps::write(apps.system_dir(), "tool.desktop", entry("System Tool", "/usr/bin/tool"));
  EXPECT_EQ(platform::program_description("/usr/bin/tool"), "System Tool");
  Apps::write(apps.user_dir(), "tool.desktop", entry("My Tool", "/usr/bin/tool"));
  EXPECT_EQ(platform::program_description("/usr/bin/tool"), "My Tool");
  Apps::write(apps.user_dir(), "tool.desktop", entry("My Tool", "/usr/bin/tool", "Hidden=true\n"));
  EXPECT_EQ(platform::program_description("/usr/bin/tool"), "tool");
}

TEST(ProgramDescription, ExecThroughASymbolicLinkNamesTheSameFile) {
  Apps apps;
  test::TempDir bin;
  const fs::path real = bin.path() / "real-program-1.2";
  std::ofstream(real) << "#!/bin/sh\n";
  fs::permissions(real, fs::perms::owner_all);
  fs::create_symlink(real, bin.path() / "launcher");
  Apps::write(apps.system_dir(), "linked.desktop", entry("Linked Program", (bin.path() / "launcher").string()));
  EXPECT_EQ(platform::program_description(real), "Linked Program");
}
