// The Ollama runtime through fake `ollama` and `winget` programs: the search, the service start, the
// install, and the pull with one progress event per line of its error output.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "commands/app_state.hpp"
#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "model/ollama.hpp"
#include "runtime/worker_pool.hpp"
#include "support/files.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/temp_home.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A folder first on PATH (and alone, with the system folders after it) holding fake programs.
class FakePrograms {
 public:
  FakePrograms() : path_("PATH", (dir_.path() / "bin").string() + ":/usr/bin:/bin") {
    fs::create_directories(dir_.path() / "bin");
  }
  fs::path add(const std::string& name, const std::string& body) {
    fs::path p = dir_.path() / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }
  fs::path folder() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  test::ScopedEnv path_;
};

std::vector<std::string> lines_of(std::string_view bytes, std::initializer_list<std::size_t> chunk_sizes = {}) {
  model::LineSplitter splitter;
  std::vector<std::string> lines;
  auto take = [&](std::string_view line) { lines.emplace_back(line); };
  std::size_t at = 0;
  for (std::size_t n : chunk_sizes) {
    splitter.feed(bytes.substr(at, n), take);
    at += n;
  }
  splitter.feed(bytes.substr(std::min(at, bytes.size())), take);
  splitter.finish(take);
  return lines;
}

}  // namespace

TEST(OllamaLines, EndAtLineFeedsWithTheirCarriageReturnDropped) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"one\ntwo\n", {"one", "two"}},
      {"crlf\r\nbare\rcr\n", {"crlf", "bare\rcr"}},
      {"no end", {"no end"}},
      {"\n\nx\n", {"", "", "x"}},
      {"good\n\xff\xfe bad\nafter\n", {"good", "after"}},
      {"caf\xc3\xa9\r\n", {"caf\xc3\xa9"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.bytes), c.lines) << c.bytes;
  // Lines, CRLF pairs and characters split across reads.
  EXPECT_EQ(lines_of("ab\r\ncaf\xc3\xa9\nz", {1, 2, 5, 1}), (std::vector<std::string>{"ab", "caf\xc3\xa9", "z"}));
}

TEST(OllamaLines, ALongLineIsCutOnACharacterBoundaryAndTheRestDropped) {
  auto cut = [](std::string_view bytes, std::initializer_list<std::size_t> chunks) {
    model::LineSplitter splitter(5);
    std::vector<std::string> lines;
    auto take = [&](std::string_view line) { lines.emplace_back(line); };
    std::size_t at = 0;
    for (std::size_t n : chunks) {
      splitter.feed(bytes.substr(at, n), take);
      at += n;
    }
    splitter.feed(bytes.substr(std::min(at, bytes.size())), take);
    splitter.finish(take);
    return lines;
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(cut("12345\n123456789\nok\n", {}), (Lines{"12345", "12345", "ok"}));
  // "abcd" then a two-byte character that the limit falls in: the character goes whole.
  EXPECT_EQ(cut("abcd\xc3\xa9xyz\n", {}), (Lines{"abcd"}));
  // The same lines arriving a byte at a time, and an unterminated long rest at the end.
  EXPECT_EQ(cut("abcdefgh\r\nnext\nlonger rest", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), (Lines{"abcde", "next", "longe"}));
}

TEST(Ollama, APullsLinesAndItsFailureTextAreBounded) {
  FakePrograms programs;
  commands::AppState state;
  runtime::WorkerPool pool(2);
  std::mutex mutex;
  std::vector<std::string> events;
  commands::App app{state, [](commands::Task task) { task(); },
                    [&pool](commands::Task task) { pool.post(std::move(task)); },
                    [&](std::string_view, std::string payload) {
                      std::lock_guard lock(mutex);
                      events.push_back(std::move(payload));
                    }};
  // One 64 MiB line, then 2000 lines of 999 bytes (about 2 MB), then a failure.
  programs.add("ollama",
               "head -c 67108864 /dev/zero | tr '\\0' 'x' >&2\necho >&2\n"
               "i=0; line=$(head -c 999 /dev/zero | tr '\\0' 'y')\n"
               "while [ $i -lt 2000 ]; do echo \"$line\"; i=$((i+1)); done >&2\nexit 1\n");
  std::promise<commands::Reply> done;
  auto future = done.get_future();
  ASSERT_TRUE(commands::dispatch_command("pull_model", json::Json{{"model", "m"}}, app,
                                         [&](commands::Reply r) { done.set_value(std::move(r)); }));
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  auto reply = future.get();

  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 2001u);
  EXPECT_EQ(events[0],
            R"({"status":")" + std::string(model::kMaxProgressLineBytes, 'x') + R"(","completed":null,"total":null})");
  ASSERT_FALSE(reply);
  const std::string line = std::string(999, 'y') + "\n";
  const std::size_t kept = model::kMaxPullOutputBytes / line.size();
  std::string expected = "Failed to pull model: ";
  for (std::size_t i = 0; i < kept; ++i) expected += line;
  EXPECT_EQ(reply.error().size(), expected.size());
  EXPECT_TRUE(reply.error() == expected) << "the newest whole lines, the oldest dropped";
}

TEST(Ollama, TheSearchTakesPathThenTheInstallPlacesThenTheBareName) {
  test::TempHome home;
  EXPECT_EQ(model::ollama_install_places(home.root(), ""),
            (std::vector<fs::path>{home.root() / ".local/bin/ollama", "/usr/local/bin/ollama", "/usr/bin/ollama"}));
  EXPECT_EQ(model::ollama_install_places(std::nullopt, "/opt/ollama/bin/ollama").back(), "/opt/ollama/bin/ollama");
  if (fs::exists("/usr/local/bin/ollama") || fs::exists("/usr/bin/ollama"))
    GTEST_SKIP() << "an Ollama is installed on this machine";

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  {
    test::OutputRecorder out(1);
    EXPECT_EQ(model::find_ollama_executable(), "ollama");
    EXPECT_EQ(out.stop(), "[Ollama] Using fallback 'ollama' command\n");
  }
  const fs::path local = home.root() / ".local" / "bin" / "ollama";
  fs::create_directories(local.parent_path());
  std::ofstream(local) << "#!/bin/sh\n";
  {
    test::OutputRecorder out(1);
    EXPECT_EQ(model::find_ollama_executable(), local.string());
    EXPECT_EQ(out.stop(), "[Ollama] Found binary at: " + local.string() + "\n");
  }
  FakePrograms programs;
  programs.add("ollama", "exit 0\n");
  EXPECT_EQ(model::find_ollama_executable(), "ollama") << "PATH comes first, by its bare name";
}

TEST(Ollama, StartRunsTheServiceInItsOwnSessionWithoutWaiting) {
  FakePrograms programs;
  const fs::path record = programs.folder() / "serve.txt";
  programs.add("ollama", "{ echo \"$*\"; echo $$; ps -o sid= -p $$; } > '" + record.string() + ".part'\nmv '" +
                             record.string() + ".part' '" + record.string() + "'\nexec sleep 30\n");
  auto started = model::start_ollama();
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(json::to_text(*started), R"({"started":true})");
  ASSERT_TRUE(test::eventually([&] { return fs::exists(record); }));
  std::istringstream seen(test::read_file(record));
  std::string args;
  int pid = 0, sid = 0;
  std::getline(seen, args);
  seen >> pid >> sid;
  EXPECT_EQ(args, "serve");
  EXPECT_EQ(sid, pid) << "the service does not lead a session of its own";
  EXPECT_NE(sid, getsid(0));
  if (pid > 0) ::kill(pid, SIGKILL);

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  auto none = model::start_ollama();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to start Ollama (ollama): No such file or directory (os error 2)");
}

TEST(Ollama, InstallRunsWingetAndReportsItsErrorOutput) {
  FakePrograms programs;
  const fs::path args = programs.folder() / "winget-args.txt";
  programs.add("winget", "printf '%s\\n' \"$@\" > '" + args.string() + "'\necho 'done'\nexit 0\n");
  auto ok = model::install_ollama();
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(json::to_text(*ok), R"({"message":"Ollama installed successfully","success":true})");
  EXPECT_EQ(test::read_file(args),
            "install\nOllama.Ollama\n--silent\n--accept-package-agreements\n--accept-source-agreements\n");

  programs.add("winget", "echo 'to stdout'\nprintf 'No package found\\n\\377' >&2\nexit 1\n");
  auto failed = model::install_ollama();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Winget failed: No package found\n\xEF\xBF\xBD");

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  auto missing = model::install_ollama();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to run winget: No such file or directory (os error 2)");
}

// The pull through the command table: an asynchronous command whose lines reach the page as
// events, in order, while a flood on the standard output cannot stall it.
TEST(Ollama, PullEmitsOneEventPerErrorLineAndReportsTheOutcome) {
  FakePrograms programs;
  commands::AppState state;
  runtime::WorkerPool pool(4);
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  commands::App app{state, [](commands::Task task) { task(); },
                    [&pool](commands::Task task) { pool.post(std::move(task)); },
                    [&](std::string_view event, std::string payload) {
                      std::lock_guard lock(mutex);
                      events.emplace_back(event, std::move(payload));
                    }};
  auto pull = [&](const char* model) {
    std::promise<commands::Reply> done;
    auto future = done.get_future();
    EXPECT_TRUE(commands::dispatch_command("pull_model", json::Json{{"model", model}}, app,
                                           [&](commands::Reply r) { done.set_value(std::move(r)); }));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  };
  const std::string flood = "head -c 3000000 /dev/zero | tr '\\0' 'x'\n";
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> lines;
    std::optional<std::string> error;
  } cases[] = {
      {"three lines, then a failure",
       flood + "printf 'pulling manifest\\nverifying 50%%\\r\\nerror: not found\\n' >&2\nexit 1\n",
       {"pulling manifest", "verifying 50%", "error: not found"},
       "Failed to pull model: pulling manifest\nverifying 50%\nerror: not found\n"},
      {"silent success", "exit 0\n", {}, std::nullopt},
      {"bare carriage returns and a line that is not text",
       "printf 'a\\rb\\n\\377\\376\\nlast' >&2\n" + flood + "exit 0\n",
       {"a\rb", "last"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    programs.add("ollama", "[ \"$1 $2 $3\" = 'pull -- m' ] || exit 9\n" + c.body);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    auto reply = pull("m");
    std::vector<std::string> expected;
    for (const auto& line : c.lines)
      expected.push_back(R"({"status":)" + json::to_text(json::Json(line)) + R"(,"completed":null,"total":null})");
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : events) {
      EXPECT_EQ(event, "ollama-progress");
      payloads.push_back(payload);
    }
    EXPECT_EQ(payloads, expected) << c.what;
    if (c.error) {
      ASSERT_FALSE(reply) << c.what;
      EXPECT_EQ(reply.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(reply) << c.what << ": " << reply.error();
      EXPECT_EQ(*reply, R"({"model":"m","success":true})") << c.what;
    }
  }

  test::TempDir empty;
  test::ScopedEnv path("PATH", empty.path().string());
  if (!fs::exists("/usr/local/bin/ollama") && !fs::exists("/usr/bin/ollama")) {
    test::TempHome home;
    auto missing = pull("m");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Failed to spawn ollama (ollama): No such file or directory (os error 2)");
  }
}

// A name that looks like an option reaches ollama as the name, after the end of its options.
TEST(Ollama, PullPassesANameStartingWithADashAsTheName) {
  FakePrograms programs;
  programs.add("ollama", "for a in \"$@\"; do printf '%s\\n' \"$a\" >&2; done\n");
  std::vector<std::string> lines;
  auto reply = model::pull_model("--insecure=true", [&](const model::PullProgress& p) { lines.push_back(p.status); });
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(lines, (std::vector<std::string>{"pull", "--", "--insecure=true"}));
}
