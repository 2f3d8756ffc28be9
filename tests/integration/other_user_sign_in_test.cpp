// The sign-ins against a second, hostile user of the same machine (uid 65534, through setpriv), in
// a network namespace of this test program's own: that user reads every process's arguments while a
// Google sign-in, a Jira sign-in and the Jira link wait for the browser, and tries to complete each
// with its own account; and it holds [::1]:12345 before a start. Skipped where the test cannot
// start a process as another user (not root) or the kernel refuses a network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "agent/agent.hpp"
#include "auth/pending_oauth.hpp"
#include "auth/session.hpp"
#include "auth/start_auth.hpp"
#include "jira/oauth_link.hpp"
#include "support/output_recorder.hpp"
#include "support/poll.hpp"
#include "support/sign_in_support.hpp"
#include "support/temp_home.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;
using test::FakeOpener;
using test::FixtureReply;
using test::RecordedRequest;
using test::ScopedEnv;

namespace {

sync::CloudSyncService sync_threads;  // their first runs are 600 s away: none runs here

constexpr const char* kOtherUserScript = OMBRELITH_TEST_SUPPORT_DIR "/other_user.py";

// Why this machine cannot play the second user here; empty when it can. The first call moves the
// test program into a network namespace of its own with the loopback interface up, so that port
// 12345, the fixtures and the other user's connections stay within this test.
const std::string& cannot_play_another_user() {
  static const std::string reason = []() -> std::string {
    if (::geteuid() != 0) return "needs root to start a process as another user (uid 65534)";
    if (!std::filesystem::exists("/usr/bin/setpriv")) return "needs /usr/bin/setpriv (util-linux)";
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("the kernel refused a private network namespace: ") + std::strerror(errno);
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
    up = up && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    if (s >= 0) ::close(s);
    if (!up) return std::string("the loopback interface of the private network stays down: ") + std::strerror(errno);
    return "";
  }();
  return reason;
}

// The other user: other_user.py run as uid and gid 65534 without groups, with pipes to its standard
// input and output. The script's text goes in as an argument: the other user may not be able to
// read the checkout (a clone in an owner-only folder).
class OtherUser {
 public:
  explicit OtherUser(std::vector<std::string> arguments) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::ifstream file(kOtherUserScript);
    std::string script((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::string path = "PATH=/usr/bin:/bin";
    std::string no_cache = "PYTHONDONTWRITEBYTECODE=1";
    char* env[] = {path.data(), no_cache.data(), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execve(args[0], args.data(), env);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~OtherUser() {
    finish();
    if (from_ >= 0) ::close(from_);
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  // The next line it prints, within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string out = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return out;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Closes its input and waits for it to end.
  void finish() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

const char* kVictim = R"({"id":"victim","email":"gee@example.com","user_metadata":{"full_name":"Gee Victim"}})";
const char* kMallory = R"({"id":"mallory","email":"mallory@example.com","user_metadata":{"full_name":"Mallory"}})";

// Atlassian with two accounts: a browser that sends "X-Account: mallory" signs in Mallory's.
void serve_two_jira_accounts(test::SignInFixtures& f) {
  f.atlassian_auth.handle("GET", "/authorize", [](const RecordedRequest& r) {
    bool mallory = r.header("X-Account") == "mallory";
    FixtureReply reply = FixtureReply::status_only(302);
    reply.headers.emplace_back("Location", r.query("redirect_uri").value_or("") +
                                               "?code=" + (mallory ? "code-mallory" : "code-victim") +
                                               "&state=" + r.query("state").value_or(""));
    return reply;
  });
  f.atlassian_auth.handle("POST", "/oauth/token", [](const RecordedRequest& r) {
    bool mallory = r.body.find("code=code-mallory&") != std::string::npos;
    return FixtureReply::json(
        nlohmann::json{{"access_token", mallory ? "jira-mallory" : "jira-victim"}, {"token_type", "Bearer"}}.dump());
  });
  f.atlassian_api.handle("GET", "/me", [](const RecordedRequest& r) {
    if (r.header("Authorization") == "Bearer jira-mallory")
      return FixtureReply::json(R"({"account_id":"mallory","email":"mallory@example.com","name":"Mallory"})");
    return FixtureReply::json(R"({"account_id":"victim","email":"victim@example.com","name":"Victim"})");
  });
  f.atlassian_api.reply("GET", "/oauth/token/accessible-resources", FixtureReply::json(R"([{"id":"cloud-1"}])"));
}

class OtherUserSignInTest : public ::testing::Test {
 protected:
  // Into the private network before the first fixture server binds its port.
  static void SetUpTestSuite() { cannot_play_another_user(); }

  void SetUp() override {
    if (!cannot_play_another_user().empty()) GTEST_SKIP() << cannot_play_another_user();
    agent::AgentSlot slot;
    agent::initialize_agent(slot, sync_threads);
    out_ = std::make_unique<test::OutputRecorder>(1);
    backend.add_account("mallory", kMallory, "bk-mallory-access", "bk-mallory-refresh");
    serve_two_jira_accounts(fixtures);
  }
  void TearDown() override {
    if (!out_) return;
    listener.reset();
    EXPECT_TRUE(test::wait_port_free(12345));
    std::cout << out_->stop();
  }

  std::optional<std::string> config(const char* key) { return test::config_value(home.store_file(), key); }
  std::string signed_in_email() {
    auto s = auth::get_auth_session();
    return s && *s ? (**s).user.email : "";
  }
  jira::JiraHosts jira_hosts() const { return {fixtures.atlassian_auth.url(), fixtures.atlassian_api.url(), 30s}; }

  test::TempHome home;
  test::SignInFixtures fixtures;
  test::PkceBackend backend{fixtures.backend, kVictim};
  FakeOpener opener;
  auth::PendingOAuth pending;
  jira::JiraPkceVerifier jira_pending;
  std::unique_ptr<oauth::CallbackListener> listener;
  ScopedEnv jira_id{"VITE_JIRA_CLIENT_ID", "jira-client"};
  ScopedEnv jira_secret{"VITE_JIRA_CLIENT_SECRET", std::nullopt};
  std::unique_ptr<test::OutputRecorder> out_;
};

}  // namespace

TEST_F(OtherUserSignInTest, ReadingEveryProcesssArgumentsSignsNobodyInAsTheOtherUser) {
  struct Flow {
    const char* name;
    std::function<Result<std::string>()> start;
    std::function<bool()> mallory_won;
    std::function<bool()> victim_won;
  } flows[] = {
      {"Google sign-in", [&] { return auth::start_auth(pending, *listener, "google", fixtures.hosts()); },
       [&] { return signed_in_email() == "mallory@example.com"; },
       [&] { return signed_in_email() == "gee@example.com"; }},
      {"Jira sign-in", [&] { return auth::start_auth(pending, *listener, "jira", fixtures.hosts()); },
       [&] { return signed_in_email() == "mallory@example.com" || config("jira_access_token") == "jira-mallory"; },
       [&] { return signed_in_email() == "victim@example.com" && config("jira_access_token") == "jira-victim"; }},
      {"Jira link", [&] { return jira::start_jira_oauth(jira_pending, *listener, jira_hosts()); },
       [&] { return config("jira_access_token") == "jira-mallory"; },
       [&] { return config("jira_access_token") == "jira-victim"; }},
  };
  for (const auto& flow : flows) {
    SCOPED_TRACE(flow.name);
    ASSERT_TRUE(auth::logout());
    listener = std::make_unique<oauth::CallbackListener>();
    // The browser takes its time to come up, and its address waits among the opener's arguments.
    opener.clear_pages();
    opener.set_mode(FakeOpener::Mode::Hold);
    auto started = flow.start();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(test::eventually([&] { return opener.running(); }));
    std::string address = opener.opened().back();

    // The other user finds it and opens it as its own account would.
    OtherUser mallory({"steal", "1"});
    std::optional<nlohmann::json> attempt;
    while (auto line = mallory.line()) {
      auto result = nlohmann::json::parse(*line, nullptr, false);
      if (result.is_object() && result["address"] == address) attempt = result;
    }
    mallory.finish();
    ASSERT_TRUE(attempt) << "the other user did not find " << address;
    std::cout << flow.name << ": the other user got " << attempt->dump() << "\n";
    EXPECT_EQ((*attempt)["statuses"], nlohmann::json::array({403}));
    EXPECT_EQ((*attempt)["body"], "Error: This sign-in belongs to another user of this computer.");
    EXPECT_FALSE(flow.mallory_won());
    EXPECT_TRUE(test::eventually([&] {
      return out_->text().find("Refused the sign-in's start page to a program of another user (uid 65534)\n") !=
             std::string::npos;
    }));

    // The user's own browser comes up and completes the sign-in with the user's account.
    opener.release();
    ASSERT_TRUE(test::eventually([&] { return !opener.running(); }));
    test::TestBrowser browser;
    auto page = browser.open(address);
    EXPECT_EQ(page.status, 200) << page.body << " after " << nlohmann::json(page.addresses).dump();
    EXPECT_TRUE(page.body.find("Login Successful!") != std::string::npos || page.body.starts_with("Success!"))
        << page.body;
    EXPECT_TRUE(flow.victim_won());
    EXPECT_FALSE(flow.mallory_won());
    EXPECT_TRUE(test::wait_port_free(12345));
  }
}

TEST_F(OtherUserSignInTest, AnotherUserOnTheIpv6LoopbackFailsTheStart) {
  if (!test::has_ipv6_loopback()) GTEST_SKIP() << "the private network has no IPv6 loopback address";
  OtherUser holder({"hold-ipv6", "12345"});
  ASSERT_EQ(holder.line(), "ready");
  opener.set_mode(FakeOpener::Mode::Follow);
  listener = std::make_unique<oauth::CallbackListener>(oauth::ListenerOptions{.retry_pause = 10ms});
  struct Start {
    std::function<Result<std::string>()> start;
    std::string error;
  } starts[] = {
      {[&] { return auth::start_auth(pending, *listener, "google", fixtures.hosts()); },
       "Could not bind port 12345 for Supabase after 5 attempts"},
      {[&] { return auth::start_auth(pending, *listener, "jira", fixtures.hosts()); },
       "Could not bind port 12345 after 5 attempts"},
      {[&] { return jira::start_jira_oauth(jira_pending, *listener, jira_hosts()); }, "Jira OAuth: Port 12345 busy."},
  };
  for (const auto& s : starts) {
    auto started = s.start();
    ASSERT_FALSE(started) << "the start went on while another user holds [::1]:12345";
    EXPECT_EQ(started.error(), s.error);
  }
  EXPECT_TRUE(opener.opened().empty()) << "a browser opened";
  EXPECT_FALSE(listener->is_open());
  EXPECT_TRUE(test::wait_port_free(12345)) << "127.0.0.1:12345 stayed bound";
  holder.finish();
  EXPECT_EQ(holder.line(100ms), std::nullopt) << "a connection reached the other user";
}

TEST_F(OtherUserSignInTest, WithoutAnIpv6LoopbackTheSignInWorksOnIpv4Alone) {
  const char* switch_path = "/proc/sys/net/ipv6/conf/lo/disable_ipv6";
  if (!std::filesystem::exists(switch_path)) GTEST_SKIP() << "this kernel has no IPv6 to switch off";
  std::ofstream(switch_path) << "1\n";
  struct Restore {
    const char* path;
    ~Restore() { std::ofstream(path) << "0\n"; }
  } restore{switch_path};
  ASSERT_FALSE(test::has_ipv6_loopback());

  opener.set_mode(FakeOpener::Mode::Follow);
  listener = std::make_unique<oauth::CallbackListener>();
  ASSERT_TRUE(auth::start_auth(pending, *listener, "jira", fixtures.hosts()));
  auto body = opener.followed_body();
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("Login Successful!"), std::string::npos) << *body;
  EXPECT_EQ(signed_in_email(), "victim@example.com");
}
