// The local model server: finding the project folder with the model files, starting llama-server
// on port 8080 as a background child with its output in server.log, stopping it, and asking its
// health endpoint whether it is up. The child started here is held process-wide between a start
// and the next stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"
#include "platform/process.hpp"

namespace ombrelith::model {

inline constexpr const char* kServerExecutable = "llama-server";
inline constexpr const char* kModelFile = "Qwen3-VL-2B-Instruct-Q3_K_M.gguf";
inline constexpr const char* kProjectorFile = "mmproj-Qwen3VL-2B-Instruct-Q8_0.gguf";
inline constexpr const char* kHealthUrl = "http://localhost:8080/health";
inline constexpr std::chrono::milliseconds kHealthTimeout = std::chrono::seconds(1);
inline constexpr std::chrono::milliseconds kStartupWait = std::chrono::seconds(2);
inline constexpr std::size_t kLogTailChars = 1200;

// The server log, relative to the project folder.
std::filesystem::path server_log_relative_path();

// The server that start_server started and keeps, behind one lock: its own child, or a server of
// the user's that an earlier session left running on the model port and that start_server adopted.
// One per process, owned by the application's state; releasing it neither waits for nor ends the
// server, which outlives the program unless stop_server ends it.
struct ModelServerProcess {
  std::mutex mutex;
  std::optional<platform::ChildProcess> child;
  std::optional<platform::PinnedProcess> adopted;
  // How the held server ended, once that was noticed; kept until the next start or stop.
  std::optional<std::string> ended;
  std::filesystem::path log_path;  // the held child's log
};

// Notices that the held server has ended: it is collected, the slot emptied, and `ended` set to
// "llama-server exited (code: Some(N)). " and the log tail (or where the log is). Needs the lock.
void collect_ended_server(ModelServerProcess& held);

// True when `folder` holds `local_llm` with `bin` inside it (any kind of entry, links followed).
bool llm_bin_dir(const std::filesystem::path& folder);

// The last `count` characters (Unicode scalar values) of UTF-8 text; a shorter text whole.
std::string tail_chars(std::string_view text, std::size_t count = kLogTailChars);

// The folders searched for the project, in order: the executable's folder and up to 5 above it,
// the working folder and up to 3 above it, then the fallback when it is not empty.
std::vector<std::filesystem::path> project_search_folders(const std::optional<std::filesystem::path>& executable,
                                                          const std::optional<std::filesystem::path>& working_dir,
                                                          std::string_view fallback);

// The first of `folders` for which llm_bin_dir holds and whose `local_llm`, `local_llm/bin` and
// server (when present) pass the trust rule of platform/trust.hpp; one line for each folder passed
// over for that reason ("Skipped PATH: owned by another user.").
struct ProjectSearch {
  std::optional<std::filesystem::path> root;
  std::vector<std::string> skipped;
};
ProjectSearch search_project_root(const std::vector<std::filesystem::path>& folders);
std::optional<std::filesystem::path> find_project_root(const std::vector<std::filesystem::path>& folders);

// The folders the commands search: project_search_folders of the running executable, the working
// folder and the build's fallback.
std::vector<std::filesystem::path> default_search_folders();

// Commands. start_server answers {"status":"started",...} or {"status":"already_running",...}; the
// latter also when the slot is empty but this project's own server, run by this user, already
// listens on the model port: that server is adopted, so that stop_server ends it.
Result<json::Json> start_server(ModelServerProcess& held);
// The same over the given search folders (the command passes project_search_folders of the
// running executable, the working folder and the build's fallback).
Result<json::Json> start_server(ModelServerProcess& held, const std::vector<std::filesystem::path>& search_folders);
// Ends the held server; without one, ends the current user's processes that run the server of the
// project folder that the search finds (none when it finds none).
bool stop_server(ModelServerProcess& held);
bool stop_server(ModelServerProcess& held, const std::vector<std::filesystem::path>& search_folders);
// Ends only the server that start_server started or adopted and still holds, never a process found
// by its name. Returns whether there was one.
bool stop_held_server(ModelServerProcess& held);

// The local model server's health, as the page's check_ollama command answers it:
// {"online":..., "installed": true, ...}.
Result<json::Json> check_model_server_health();
// The same, and when the port does not answer and the held server has ended, "exited": true and
// "error" with how it ended, so that a wait for its health can end at once.
Result<json::Json> check_model_server_health(ModelServerProcess& held);

}  // namespace ombrelith::model
