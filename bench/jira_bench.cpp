// A Jira listing (fetch_jira_tasks: the token probe, then the search for 50 open issues) against a
// loopback Atlassian API host that answers at once. Measures our own work, split into the HTTP
// client set-up, the store reads, the JSON (the search body written, the answer read into tasks),
// each request alone (client, connection, request and answer) and the whole listing.
//
// The CPU column is the calling thread's time, which is ours: the fixture answers on threads of its
// own. The wall column adds the fixture's work and the switches to it when the bench is pinned to
// one core (taskset -c 1).
//
// The listing logs the whole answer on standard output, so the log lines go to /dev/null (writing
// them still counts) and the results to standard error. HOME and XDG_DATA_HOME point at a
// temporary folder, removed at the end.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "jira/issues.hpp"
#include "jira/jira_hosts.hpp"
#include "jira/jira_link.hpp"
#include "jira/site_request.hpp"
#include "store/config_values.hpp"
#include "store/connection.hpp"
#include "store/location.hpp"
#include "sync/sync_thread.hpp"

using namespace ombrelith;
using namespace std::chrono_literals;

namespace {

// The sync thread of the agent made here: it waits its 600 seconds, so it never runs in these runs.
sync::CloudSyncService sync_threads;

constexpr int kIssues = 50;
constexpr const char* kToken = "bench-access-token";
constexpr const char* kCloudId = "1324a887-45db-1bf4-1e99-ef0ff456d421";

// A search answer of `count` issues as Atlassian sends them for fields=summary,status.
std::string search_answer(int count) {
  std::string issues;
  for (int i = count; i > 0; --i) {
    if (!issues.empty()) issues.push_back(',');
    const bool started = i % 3 == 0;
    issues += fmt::format(
        R"({{"expand":"renderedFields,names,schema,operations,editmeta,changelog,versionedRepresentations",)"
        R"("id":"{0}","self":"https://example.atlassian.net/rest/api/3/issue/{0}","key":"OMB-{1}",)"
        R"("fields":{{"summary":"Handle the request time-out in the sync client when the backend is slow, case {1}",)"
        R"("status":{{"self":"https://example.atlassian.net/rest/api/3/status/{2}","description":"",)"
        R"("iconUrl":"https://example.atlassian.net/","name":"{3}","id":"{2}",)"
        R"("statusCategory":{{"self":"https://example.atlassian.net/rest/api/3/statuscategory/{4}","id":{4},)"
        R"("key":"{5}","colorName":"{6}","name":"{3}"}}}}}}}})",
        10000 + i, i, started ? 3 : 10000, started ? "In Progress" : "To Do", started ? 4 : 2,
        started ? "indeterminate" : "new", started ? "yellow" : "blue-gray");
  }
  return fmt::format(R"({{"issues":[{}],"isLast":true}})", issues);
}

const std::string& answer_text() {
  static const std::string text = search_answer(kIssues);
  return text;
}

// The temporary home with a store that holds the Jira link's keys, and the fixture on any free port.
struct Setup {
  std::filesystem::path home;
  httplib::Server server;
  std::thread thread;
  jira::JiraHosts hosts;

  Setup() {
    std::string dir = (std::filesystem::temp_directory_path() / "ombrelith-jira-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    home = dir;
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    {
      agent::AgentSlot slot;
      agent::initialize_agent(slot, sync_threads);
    }
    auto db = store::open_local_database();
    if (!db) std::abort();
    if (!store::write_configs(*db, {{store::kJiraAccessTokenKey, kToken},
                                    {store::kJiraRefreshTokenKey, "bench-refresh-token"},
                                    {store::kJiraCloudIdKey, kCloudId}}))
      std::abort();

    server.Get("/oauth/token/accessible-resources", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(fmt::format(R"([{{"id":"{}","url":"https://example.atlassian.net","name":"example",)"
                                  R"("scopes":["read:jira-work","read:jira-user","offline_access"],)"
                                  R"("avatarUrl":"https://example.atlassian.net/avatar.png"}}])",
                                  kCloudId),
                      "application/json");
    });
    server.Post(
        fmt::format("/ex/jira/{}/rest/api/3/search/jql", kCloudId),
        [](const httplib::Request&, httplib::Response& res) { res.set_content(answer_text(), "application/json"); });
    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) std::abort();
    thread = std::thread([this] { server.listen_after_bind(); });
    const std::string url = fmt::format("http://127.0.0.1:{}", port);
    hosts = jira::JiraHosts{url, url, 30s};
  }

  ~Setup() {
    server.stop();
    thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

Setup* setup = nullptr;

// Client set-up: the libcurl handle that every request builds and drops.
void BM_ClientSetup(benchmark::State& state) {
  for (auto _ : state) {
    auto client = http::Client::create(30s);
    if (!client) state.SkipWithError("no client");
    benchmark::DoNotOptimize(client);
  }
}
BENCHMARK(BM_ClientSetup)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The listing's two store reads, each on a connection of its own: the access token, then the cloud
// id and the search address.
void BM_StoreReads(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<std::string> token;
    {
      auto db = store::open_local_database();
      token = store::read_config(*db, store::kJiraAccessTokenKey);
    }
    std::string url;
    {
      auto db = store::open_local_database();
      auto cloud_id = jira::read_cloud_id(*db);
      if (!token || !cloud_id) state.SkipWithError("missing keys");
      url = jira::site_url(setup->hosts, *cloud_id, "/rest/api/3/search/jql");
    }
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_StoreReads)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The search body as it goes out.
void BM_SearchBody(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = json::to_text(jira::search_body());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SearchBody)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The answer of 50 issues read into tasks, its log line included.
void BM_ParseIssues(benchmark::State& state) {
  for (auto _ : state) {
    auto tasks = jira::parse_jira_issues(answer_text());
    if (!tasks || tasks->size() != kIssues) state.SkipWithError("wrong tasks");
    benchmark::DoNotOptimize(tasks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_text().size()));
}
BENCHMARK(BM_ParseIssues)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The token probe alone: a new client, a loopback connection, the GET and its answer.
void BM_ProbeRequest(benchmark::State& state) {
  for (auto _ : state) {
    auto answer = jira::fetch_accessible_resources(setup->hosts.api_url, kToken, setup->hosts.timeout);
    if (!answer || answer->status != 200) state.SkipWithError("the probe failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ProbeRequest)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The search request alone: a new client, a loopback connection, the POST and the 50 issues, unread.
void BM_SearchRequest(benchmark::State& state) {
  const std::string url = jira::site_url(setup->hosts, kCloudId, "/rest/api/3/search/jql");
  const json::Json body = jira::search_body();
  for (auto _ : state) {
    auto answer = jira::send_to_site(setup->hosts, url, kToken, &body);
    if (!answer || answer->body.size() != answer_text().size()) state.SkipWithError("the search failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_SearchRequest)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

// The whole listing, as the command runs it.
void BM_Listing(benchmark::State& state) {
  for (auto _ : state) {
    auto tasks = jira::fetch_jira_tasks(setup->hosts);
    if (!tasks || tasks->size() != kIssues) state.SkipWithError("the listing failed");
    benchmark::DoNotOptimize(tasks);
  }
}
BENCHMARK(BM_Listing)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::cout.flush();
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  benchmark::ConsoleReporter reporter(isatty(STDERR_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
                                                            : benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&std::cerr);
  {
    Setup s;
    setup = &s;
    std::cerr << "Search answer: " << answer_text().size() << " bytes, " << kIssues << " issues\n";
    benchmark::RunSpecifiedBenchmarks(&reporter);
    setup = nullptr;
  }
  benchmark::Shutdown();
  return 0;
}
