// The capture cycle with its screen, model and window steps replaced, and its real git context.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "support/files.hpp"

#include <fstream>
#include <future>
#include <sstream>

#include "agent/capture_cycle.hpp"
#include "commands/dispatch.hpp"
#include "support/git_repo.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using agent::CaptureCycleSteps;
using agent::WindowContext;

namespace {

using test::read_file;

// Steps with a scratch file in `dir`, a fixed answer, and the given window.
struct FakeSteps {
  fs::path scratch;
  Result<std::string> answer;
  WindowContext window;
  std::vector<std::string> contexts;  // task contexts the model received

  CaptureCycleSteps steps() {
    return CaptureCycleSteps{
        [this]() -> Result<capture::ScreenshotFile> {
          std::ofstream(scratch) << "png";
          return capture::ScreenshotFile{"iVBORw0KGgo=", scratch};
        },
        [this](std::string_view png, std::string_view task) -> Result<std::string> {
          EXPECT_EQ(png, "iVBORw0KGgo=");
          EXPECT_FALSE(fs::exists(scratch)) << "the scratch file outlives the encoding";
          contexts.emplace_back(task);
          return answer;
        },
        [this] { return window; },
    };
  }
};

}  // namespace

TEST(CaptureCycle, TaskContextAndSnapshotTask) {
  test::TempDir dir;
  test::ScopedWorkingDir in(dir.path());
  using Opt = std::optional<std::string>;
  struct Case {
    Opt user_task, jira_ticket;
    std::string context;
    Opt task;
  } cases[] = {
      {std::nullopt, std::nullopt, "General", std::nullopt},
      {std::nullopt, "PROJ-12", "PROJ-12", "PROJ-12"},
      {"", "PROJ-12", "", ""},
      {"Fix login", "PROJ-12", "Fix login", "Fix login"},
  };
  for (const auto& c : cases) {
    FakeSteps fake{dir.path() / "capture_101010.png", std::string("APP: Code\nCATEGORY: Testing"), {}, {}};
    auto snapshot = agent::run_capture_cycle(c.user_task, c.jira_ticket, fake.steps());
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(fake.contexts, std::vector<std::string>{c.context});
    EXPECT_EQ(snapshot->metadata.task, c.task);
    EXPECT_EQ(snapshot->description, "APP: Code");
    EXPECT_EQ(snapshot->category, "Testing");
    EXPECT_FALSE(fs::exists(fake.scratch));
  }
}

TEST(CaptureCycle, SnapshotJsonKeepsFieldOrderAndNulls) {
  agent::ContextSnapshot s;
  s.description = "Screen analysis failed. Category: General";
  s.category = "General";
  s.metadata.task = "";
  json::Ordered j;
  to_json(j, s);
  EXPECT_EQ(json::to_text(j),
            R"({"vector":[],"dimension":0,"description":"Screen analysis failed. Category: General",)"
            R"("category":"General","metadata":{"task":"","file":null,"app":null,"branch":null,"language":null}})");
}

TEST(CaptureCycle, FailedAnalysisIsLoggedAndTheSnapshotStillArrives) {
  test::TempDir dir;
  test::ScopedWorkingDir in(dir.path());
  FakeSteps fake{dir.path() / "capture_120000.png", fail("Request failed: refused"), {}, {}};
  testing::internal::CaptureStdout();
  auto first = agent::run_capture_cycle(std::nullopt, std::nullopt, fake.steps());
  auto second = agent::run_capture_cycle(std::nullopt, std::nullopt, fake.steps());
  std::string printed = testing::internal::GetCapturedStdout();

  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->description, "Screen analysis failed. Category: General");
  EXPECT_EQ(first->category, "General");
  EXPECT_EQ(printed,
            "[Agent] AI Analysis Failed: Request failed: refused\n"
            "[Agent] AI Analysis Failed: Request failed: refused\n");
  EXPECT_EQ(read_file(dir.path() / "agent_error.log"),
            "[Agent] AI Analysis Failed: Request failed: refused\n"
            "[Agent] AI Analysis Failed: Request failed: refused\n");
  EXPECT_FALSE(fs::exists(fake.scratch));
}

// The working folder may be a cloned repository: its error log is written only as a regular file
// of its own (created owner-only), never through a link or into a pipe, one line per failure.
TEST(CaptureCycle, ErrorLogIsOnlyARegularFileInTheWorkingFolder) {
  test::TempDir dir;
  test::ScopedWorkingDir in(dir.path());
  const fs::path log = dir.path() / "agent_error.log";
  FakeSteps fake{dir.path() / "capture_120000.png", fail("Request failed: x\n'; touch PWNED; '"), {}, {}};
  auto cycle = [&] {
    testing::internal::CaptureStdout();
    auto snapshot = agent::run_capture_cycle(std::nullopt, std::nullopt, fake.steps());
    (void)testing::internal::GetCapturedStdout();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->category, "General");
  };

  std::ofstream(dir.path() / "bashrc") << "original\n";
  fs::create_symlink(dir.path() / "bashrc", log);
  cycle();
  EXPECT_EQ(read_file(dir.path() / "bashrc"), "original\n");
  EXPECT_TRUE(fs::is_symlink(log));

  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  cycle();  // returns: nothing waits for a reader
  EXPECT_TRUE(fs::is_fifo(log));

  fs::remove(log);
  cycle();
  EXPECT_EQ(read_file(log), "[Agent] AI Analysis Failed: Request failed: x\\n'; touch PWNED; '\n");
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(CaptureCycle, CaptureFailureEndsTheCycleWithItsText) {
  test::TempDir dir;
  test::ScopedWorkingDir in(dir.path());
  bool analysed = false;
  CaptureCycleSteps steps{
      []() -> Result<capture::ScreenshotFile> { return fail("No screen"); },
      [&](std::string_view, std::string_view) -> Result<std::string> {
        analysed = true;
        return std::string();
      },
      [] { return WindowContext{}; },
  };
  auto snapshot = agent::run_capture_cycle(std::nullopt, std::nullopt, steps);
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error(), "No screen");
  EXPECT_FALSE(analysed);
  EXPECT_FALSE(fs::exists(dir.path() / "agent_error.log"));
}

TEST(CaptureCycle, WindowContextAndGitFolderChoice) {
  test::TempHome home;
  test::TempDir work;
  test::make_git_repo(work.path(), "work-branch");
  test::ScopedWorkingDir in(work.path());
  const fs::path desk_project = home.root() / "Desktop" / "Ombrelith.AI";
  WindowContext editor{"Code", "main.rs - project - Visual Studio Code", "main.rs"};

  struct Case {
    const char* name;
    bool desk_repo;  // the Desktop project folder is a repository (else a plain folder)
    bool desk_exists;
    bool window;
    std::optional<std::string> branch;
  } cases[] = {
      {"window and Desktop repository", true, true, true, "desk-branch"},
      {"no window: working folder even with the Desktop repository", true, true, false, "work-branch"},
      {"Desktop folder is no repository", false, true, true, "work-branch"},
      {"no Desktop folder", false, false, true, "work-branch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(desk_project);
    if (c.desk_repo)
      test::make_git_repo(desk_project, "desk-branch");
    else if (c.desk_exists)
      fs::create_directories(desk_project);
    FakeSteps fake{
        work.path() / "capture_000000.png", std::string("CATEGORY: Coding"), c.window ? editor : WindowContext{}, {}};
    auto snapshot = agent::run_capture_cycle(std::nullopt, std::nullopt, fake.steps());
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->metadata.branch, c.branch);
    EXPECT_EQ(snapshot->metadata.app, c.window ? std::optional<std::string>("Code") : std::nullopt);
    EXPECT_EQ(snapshot->metadata.file, c.window ? std::optional<std::string>("main.rs") : std::nullopt);
    EXPECT_EQ(snapshot->metadata.language, std::nullopt);
  }
}

TEST(CaptureCycle, FileNameFromTitle) {
  struct Case {
    const char* title;
    std::optional<std::string> file;
  } cases[] = {
      {"main.rs - project - Visual Studio Code", "main.rs"},
      {"a - b - c", "a"},
      {" - Notes", ""},
      {"\u00A0notes.txt\u2003 - Editor", "notes.txt"},
      {"Inbox", std::nullopt},
      {"a-b - ", "a-b"},
      {"a -b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::file_from_title(c.title), c.file) << c.title;
}

TEST(GitContext, BranchOnlyFromAWorkingRepository) {
  test::TempDir dir;
  test::make_git_repo(dir.path() / "repo", "feature/login");
  EXPECT_EQ(agent::git_context(dir.path() / "repo"), "feature/login");
  // A sub-folder of the repository reports the same branch.
  fs::create_directories(dir.path() / "repo" / "src");
  EXPECT_EQ(agent::git_context(dir.path() / "repo" / "src"), "feature/login");

  fs::create_directories(dir.path() / "plain");
  EXPECT_EQ(agent::git_context(dir.path() / "plain"), std::nullopt);
  EXPECT_EQ(agent::git_context(dir.path() / "absent"), std::nullopt);
  fs::create_directories(dir.path() / "fresh");
  test::run_git(dir.path() / "fresh", {"init", "-q"});
  EXPECT_EQ(agent::git_context(dir.path() / "fresh"), std::nullopt) << "no commit yet: HEAD names nothing";
  {
    test::ScopedEnv no_git("PATH", (dir.path() / "plain").string());
    EXPECT_EQ(agent::git_context(dir.path() / "repo"), std::nullopt);
  }
}

TEST(CaptureCommand, RunsWithoutTheAgentLockAndBeforeInitialisation) {
  // No display: the capture fails at once, and that failure is the reply.
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  test::TempHome home;
  commands::AppState state;
  agent::AgentSlot& slot = state.slot;
  std::promise<commands::Reply> replied;
  commands::App app{state, [](commands::Task task) { task(); },
                    [](commands::Task task) { std::thread(std::move(task)).detach(); },
                    [](std::string_view, std::string) {}};
  std::lock_guard held(slot.mutex);  // a command that took the lock would never answer
  bool found = commands::dispatch_command("capture_context_snapshot", json::Json{{"userTask", "x"}}, app,
                                          [&](commands::Reply r) { replied.set_value(std::move(r)); });
  ASSERT_TRUE(found);
  auto reply = replied.get_future();
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  auto r = reply.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No screen");
  EXPECT_FALSE(slot.agent.has_value());

  for (const char* name : {"capture_screen_command", "check_ollama", "start_server", "stop_server"})
    EXPECT_NE(commands::command_table().find(name), nullptr) << name;
  EXPECT_EQ(commands::command_table().find("capture_context_snapshot")->runs, commands::Runs::Async);
}
