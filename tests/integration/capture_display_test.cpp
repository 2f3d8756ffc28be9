// The capture command end to end on the test display: real screen capture, the model fixture on
// 127.0.0.1:8080, git in the working folder, the scratch file and the error log.
// NEEDS: display
// RESOURCE_LOCK: port-8080
// RESOURCE_LOCK: display
#include <gtest/gtest.h>

#include "commands/app_state.hpp"
#include "core/json.hpp"
#include "support/files.hpp"

#include <fstream>
#include <future>
#include <sstream>

#include "agent/agent.hpp"
#include "commands/dispatch.hpp"
#include "runtime/worker_pool.hpp"
#include "support/fixture_server.hpp"
#include "support/git_repo.hpp"
#include "support/temp_home.hpp"
#include "support/test_display.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using test::read_file;

commands::Reply capture(commands::AppState& state, const json::Json& args) {
  std::promise<commands::Reply> replied;
  runtime::WorkerPool pool(1);
  commands::App app{state, [](commands::Task task) { task(); },
                    [&pool](commands::Task task) { pool.post(std::move(task)); }, [](std::string_view, std::string) {}};
  bool found = commands::dispatch_command("capture_context_snapshot", args, app,
                                          [&](commands::Reply r) { replied.set_value(std::move(r)); });
  EXPECT_TRUE(found);
  auto reply = replied.get_future();
  if (reply.wait_for(120s) != std::future_status::ready) return fail("no reply");
  return reply.get();
}

}  // namespace

TEST(CaptureOnDisplay, SnapshotFromTheScreenTheModelAndGit) {
  auto name = test::TestDisplay::name();
  if (!name) GTEST_SKIP() << "OMBRELITH_TEST_DISPLAY is not set";
  test::TestDisplay display(*name);
  ASSERT_TRUE(display.ok());
  test::TempHome home;
  test::TempDir work;
  test::make_git_repo(work.path(), "e2e-branch");
  test::ScopedWorkingDir in(work.path());
  const fs::path scratch_folder = home.root() / "Desktop" / "ombrelith_screenshots_tmp";
  commands::AppState state;  // never initialised: the capture needs nothing from its slot

  {
    test::FixtureServer model(8080);
    model.reply(
        "POST", "/v1/chat/completions",
        test::FixtureReply::json(R"({"choices":[{"message":{"content":"APP: Terminal\nCATEGORY: Testing"}}]})"));
    auto reply = capture(state, json::Json{{"jiraTicket", "PROJ-12"}, {"userTask", nullptr}});
    ASSERT_TRUE(reply) << reply.error();
    auto snapshot = json::Json::parse(*reply);
    EXPECT_EQ(snapshot["vector"], json::Json::array());
    EXPECT_EQ(snapshot["dimension"], 0);
    EXPECT_EQ(snapshot["description"], "APP: Terminal");
    EXPECT_EQ(snapshot["category"], "Testing");
    EXPECT_EQ(snapshot["metadata"]["task"], "PROJ-12");
    EXPECT_EQ(snapshot["metadata"]["branch"], "e2e-branch");
    EXPECT_TRUE(snapshot["metadata"]["language"].is_null());
    EXPECT_TRUE(reply->starts_with(R"({"vector":[],"dimension":0,"description":)")) << *reply;

    auto requests = model.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find(R"(TASK CONTEXT: PROJ-12\n)"), std::string::npos);
    EXPECT_NE(requests[0].body.find(R"("url":"data:image/png;base64,iVBORw0KGgo)"), std::string::npos);
    ASSERT_TRUE(fs::is_directory(scratch_folder));
    EXPECT_TRUE(fs::is_empty(scratch_folder)) << "the scratch file is deleted after the analysis";
    EXPECT_FALSE(fs::exists(work.path() / "agent_error.log"));
  }

  // The model server is gone: the snapshot still arrives, and the failure is logged.
  testing::internal::CaptureStdout();
  auto reply = capture(state, json::Json::object());
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(reply) << reply.error();
  auto snapshot = json::Json::parse(*reply);
  EXPECT_EQ(snapshot["description"], "Screen analysis failed. Category: General");
  EXPECT_EQ(snapshot["category"], "General");
  EXPECT_TRUE(snapshot["metadata"]["task"].is_null());
  std::string log = read_file(work.path() / "agent_error.log");
  EXPECT_TRUE(log.starts_with("[Agent] AI Analysis Failed: Request failed: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_TRUE(log.ends_with("\n"));
  EXPECT_NE(printed.find(log), std::string::npos);
  EXPECT_TRUE(fs::is_empty(scratch_folder));
}
