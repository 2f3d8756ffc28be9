#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "agent/agent.hpp"
#include "agent/agent_config.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "runtime/worker_pool.hpp"

using namespace ombrelith;
using namespace ombrelith::commands;

namespace {

struct Harness {
  commands::AppState state;
  agent::AgentSlot& slot = state.slot;
  runtime::WorkerPool pool{4};
  App app{state, [](Task task) { task(); }, [this](Task task) { pool.post(std::move(task)); },
          [](std::string_view, std::string) {}};
};

// Runs one call synchronously against `table`; nullopt when the name was declined.
std::optional<Reply> call(const CommandTable& table, Harness& h, std::string_view name, const char* args) {
  std::promise<Reply> done;
  auto future = done.get_future();
  if (!dispatch_command(table, name, Json::parse(args), h.app, [&](Reply r) { done.set_value(std::move(r)); }))
    return std::nullopt;
  return future.get();
}

// A table whose bodies echo what they received, to observe decoding alone.
CommandTable echo_table(std::atomic<int>& body_runs) {
  CommandTable t;
  t.add(
      "texts", Runs::Serial,
      [&](std::string a, std::optional<std::string> b) {
        ++body_runs;
        return Json{{"a", a}, {"b", b ? Json(*b) : Json(nullptr)}};
      },
      arg::Text{"a"}, arg::OptText{"b"});
  t.add(
      "numbers", Runs::Serial,
      [&](std::int32_t n, std::optional<std::uint32_t> limit) {
        ++body_runs;
        return Json{{"n", n}, {"limit", limit ? Json(*limit) : Json(nullptr)}};
      },
      arg::I32{"n"}, arg::OptU32{"limit"});
  t.add(
      "config", Runs::Serial,
      [&](agent::AgentConfig c) {
        ++body_runs;
        return c;
      },
      arg::Decoded<agent::AgentConfig>{"config", agent::decode_agent_config});
  t.add("fails", Runs::Serial, []() -> Result<bool> { return fail("Ça n'a pas marché — 失败"); });
  t.add("nothing", Runs::Serial, []() -> Result<void> { return {}; });
  return t;
}

}  // namespace

TEST(Dispatch, NamesMatchExactly) {
  Harness h;
  const CommandTable& table = command_table();
  EXPECT_TRUE(call(table, h, "get_status", "{}"));
  for (const char* name : {"Get_Status", "get_status ", "GET_STATUS", "", "get_statu"})
    EXPECT_FALSE(call(table, h, name, "{}")) << name;
  EXPECT_EQ(not_found("x"), "command x not found");
}

TEST(Dispatch, ArgumentDecodingTable) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;  // success text, or nullptr for a failure
  } cases[] = {
      {"texts", R"({"a":"","b":null})", R"({"a":"","b":null})"},
      {"texts", R"({"a":" x ","extra":[1,2]})", R"({"a":" x ","b":null})"},
      {"texts", R"({"a":"x","b":"y"})", R"({"a":"x","b":"y"})"},
      {"texts", R"({"a":null})", nullptr},
      {"texts", R"({})", nullptr},
      {"texts", R"({"A":"x"})", nullptr},
      {"texts", R"({"a":"x","b":5})", nullptr},
      {"numbers", R"({"n":30})", R"({"limit":null,"n":30})"},
      {"numbers", R"({"n":-2147483648,"limit":4294967295})", R"({"limit":4294967295,"n":-2147483648})"},
      {"numbers", R"({"n":"30"})", nullptr},
      {"numbers", R"({"n":30.5})", nullptr},
      {"numbers", R"({"n":1e3})", nullptr},
      {"numbers", R"({"n":30.0})", nullptr},
      {"numbers", R"({"n":2147483648})", nullptr},
      {"numbers", R"({"n":1,"limit":-1})", nullptr},
      {"numbers", R"({"n":1,"limit":2.5})", nullptr},
      {"config", R"({"config":[null,60000,null,16]})",
       R"({"devName":null,"captureInterval":60000,"visionModel":null,"gpuLayers":16})"},
      {"config", R"({"config":{"devname":"x"}})",
       R"({"devName":null,"captureInterval":null,"visionModel":null,"gpuLayers":null})"},
      {"config", R"({"config":{"devName":"Ada","captureInterval":18446744073709551615,"gpuLayers":-2147483648}})",
       R"({"devName":"Ada","captureInterval":18446744073709551615,"visionModel":null,"gpuLayers":-2147483648})"},
      {"config", R"({"config":[null,60000,null]})", nullptr},
      {"config", R"({"config":[null,60000,null,16,1]})", nullptr},
      {"config", R"({"config":"x"})", nullptr},
      {"config", R"({"config":null})", nullptr},
      {"config", R"({"config":{"gpuLayers":16.5}})", nullptr},
      {"config", R"({"config":{"captureInterval":-1}})", nullptr},
      {"config", R"({"config":{"devName":7}})", nullptr},
  };
  std::atomic<int> runs = 0;
  CommandTable table = echo_table(runs);
  Harness h;
  for (const auto& c : cases) {
    int before = runs;
    auto reply = call(table, h, c.command, c.args);
    ASSERT_TRUE(reply) << c.args;
    if (c.reply) {
      ASSERT_TRUE(reply->has_value()) << c.args << " → " << reply->error();
      EXPECT_EQ(**reply, c.reply) << c.args;
    } else {
      EXPECT_FALSE(reply->has_value()) << c.args << " → " << **reply;
      EXPECT_EQ(runs, before) << "the body ran for " << c.args;
    }
  }
}

TEST(Dispatch, DecodeFailuresNameCommandKeyAndCause) {
  std::atomic<int> runs = 0;
  CommandTable table = echo_table(runs);
  Harness h;
  auto missing = call(table, h, "texts", "{}");
  EXPECT_EQ(missing->error(), "invalid args `a` for command `texts`: missing required key a");
  auto wrong = call(table, h, "numbers", R"({"n":"30"})");
  EXPECT_EQ(wrong->error(), "invalid args `n` for command `numbers`: invalid type: string \"30\", expected i32");
  auto object = call(table, h, "config", R"({"config":"x"})");
  EXPECT_NE(object->error().find("expected struct AgentConfig"), std::string::npos) << object->error();
  auto length = call(table, h, "config", R"({"config":[1]})");
  EXPECT_NE(length->error().find("expected struct AgentConfig with 4 elements"), std::string::npos) << length->error();
  // Decoding stops at the first bad argument: `n` is wrong, so `limit` is never looked at.
  auto first = call(table, h, "numbers", R"({"n":null,"limit":"bad"})");
  EXPECT_NE(first->error().find("`n`"), std::string::npos);
}

TEST(Dispatch, RepliesAreCompactAndMessagesPassUnchanged) {
  std::atomic<int> runs = 0;
  CommandTable table = echo_table(runs);
  Harness h;
  auto failed = call(table, h, "fails", "{}");
  ASSERT_FALSE(failed->has_value());
  EXPECT_EQ(failed->error(), "Ça n'a pas marché — 失败");
  EXPECT_EQ(**call(table, h, "nothing", "{}"), "null");
  EXPECT_EQ(**call(command_table(), h, "get_status", "{}"), R"({"isRunning":false,"reportsSent":0})");
  EXPECT_EQ(**call(command_table(), h, "get_config", "{}"),
            R"({"devName":null,"captureInterval":null,"visionModel":null,"gpuLayers":null})");
}

TEST(Dispatch, AsyncCommandsRunConcurrentlyAndReportThrownFailures) {
  Harness h;
  CommandTable table;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  // Each call waits until both are inside: only concurrent runs can finish.
  table.add(
      "meet", Runs::Async,
      [&](std::string who) {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        cv.wait(lock, [&] { return inside == 2; });
        return who;
      },
      arg::Text{"who"});
  table.add("throws", Runs::Async, []() -> bool { throw std::runtime_error("boom"); });

  std::promise<Reply> a, b, c;
  ASSERT_TRUE(dispatch_command(table, "meet", Json{{"who", "a"}}, h.app, [&](Reply r) { a.set_value(r); }));
  ASSERT_TRUE(dispatch_command(table, "meet", Json{{"who", "b"}}, h.app, [&](Reply r) { b.set_value(r); }));
  ASSERT_TRUE(dispatch_command(table, "throws", Json::object(), h.app, [&](Reply r) { c.set_value(r); }));
  EXPECT_EQ(*a.get_future().get(), "\"a\"");
  EXPECT_EQ(*b.get_future().get(), "\"b\"");
  EXPECT_EQ(c.get_future().get().error(), "Task join error: boom");
}

TEST(Dispatch, CallMessagesAreReadStrictly) {
  auto ok = parse_call(R"({"name":"save_activity","args":{"description":"x"}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "save_activity");
  EXPECT_EQ(ok->args["description"], "x");
  auto no_args = parse_call(R"({"name":"get_status"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_object());
  auto dup = parse_call(R"({"name":"update_config","args":{"config":{"devName":"a","devName":"b"}}})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "invalid args for command `update_config`: duplicate key `devName`");
  EXPECT_FALSE(parse_call("not json"));
  EXPECT_FALSE(parse_call(R"({"args":{}})"));
}

// A page message is refused when it is too large or too deep, before anything is copied or run.
TEST(ParseCall, RefusesMessagesTooLargeOrTooDeep) {
  // The envelope is one level, the args object a second: `inner` levels of arrays go inside it.
  auto nested = [](std::size_t inner) {
    return R"({"name":"get_status","args":{"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}}";
  };
  struct Case {
    std::string message;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {nested(62), std::nullopt},  // 64 levels in all
      {nested(63), "invalid command message: nested more than 64 levels deep"},
      {nested(1'000'000), "invalid command message: larger than 1048576 bytes"},
      {nested(500'000), "invalid command message: nested more than 64 levels deep"},
      {R"({"name":"save_activity","args":{"description":")" + std::string(2 << 20, 'x') + R"("}})",
       "invalid command message: larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    auto call = parse_call(c.message);
    if (!c.error) {
      EXPECT_TRUE(call) << call.error();
    } else {
      ASSERT_FALSE(call) << c.message.size();
      EXPECT_EQ(call.error(), *c.error);
    }
  }
}
