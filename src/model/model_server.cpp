// Local model server management: project search, start with early-exit report, stop, health.
#include "model/model_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "build_settings.hpp"
#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "model/chat_completion.hpp"
#include "platform/trust.hpp"

namespace ombrelith::model {
namespace fs = std::filesystem;

namespace {

constexpr int kWalkAboveExecutable = 5;
constexpr int kWalkAboveWorkingDir = 3;

// `start` and up to `levels` folders above it, stopping at the top.
void walk_up(fs::path dir, int levels, std::vector<fs::path>& out) {
  for (int i = 0; i <= levels; ++i) {
    out.push_back(dir);
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) break;
    dir = std::move(parent);
  }
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  if (!text::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

// The exit code as a signed 32-bit number; a process ended by a signal reports 128 + the signal,
// as shells do.
std::string exit_code_text(const platform::ExitStatus& status) {
  std::int32_t code = status.code ? static_cast<std::int32_t>(*status.code) : 128 + status.signal;
  return fmt::format("Some({})", code);
}

// "\nLog tail: " and the log's last characters, or "See " and where the log is.
std::string log_detail(const fs::path& log_path) {
  if (auto log = read_utf8_file(log_path)) {
    std::string tail = tail_chars(*log);
    if (!tail.empty()) return "\nLog tail: " + tail;
  }
  return "See " + server_log_relative_path().generic_string();
}

// Why Start found no project: the folders it looked in (each once, in search order), those it
// passed over and why, and where the model folder belongs.
std::string project_not_found_message(const std::vector<fs::path>& folders, const std::vector<std::string>& skipped) {
  std::string message = "Could not find project root (local_llm/bin not found). Run setup_llm.py first.";
  std::vector<fs::path> looked;
  for (const auto& folder : folders)
    if (std::find(looked.begin(), looked.end(), folder) == looked.end()) looked.push_back(folder);
  message += looked.empty() ? " No folder to look in." : " Looked for local_llm/bin in:";
  for (std::size_t i = 0; i < looked.size(); ++i) message += (i == 0 ? " " : ", ") + looked[i].string();
  if (!looked.empty()) message += ".";
  for (const auto& line : skipped) message += " " + line;
  message += " Put local_llm/ in the project folder the agent is started from, or next to the agent's executable.";
  return message;
}

// Ends the server in the slot, if any, and empties it. Needs the lock.
bool end_held_server(ModelServerProcess& slot) {
  std::optional<platform::ChildProcess> child = std::exchange(slot.child, std::nullopt);
  std::optional<platform::PinnedProcess> adopted = std::exchange(slot.adopted, std::nullopt);
  slot.ended.reset();
  if (child) {
    (void)child->terminate();  // it may have ended already
    return true;               // released without waiting; it is collected when it ends
  }
  if (adopted) {
    (void)adopted->terminate();  // it may have ended already
    return true;
  }
  return false;
}

}  // namespace

fs::path server_log_relative_path() { return fs::path("apps") / "agent" / "shell" / "server.log"; }

bool llm_bin_dir(const fs::path& folder) {
  std::error_code ec;
  return fs::exists(folder / "local_llm" / "bin", ec);
}

std::string tail_chars(std::string_view text, std::size_t count) {
  std::size_t start = text.size();
  std::size_t taken = 0;
  while (start > 0 && taken < count) {
    --start;
    // Step back to the first byte of the character.
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    ++taken;
  }
  return std::string(text.substr(start));
}

std::vector<fs::path> project_search_folders(const std::optional<fs::path>& executable,
                                             const std::optional<fs::path>& working_dir, std::string_view fallback) {
  std::vector<fs::path> folders;
  if (executable) {
    fs::path dir = executable->parent_path();
    walk_up(dir.empty() ? fs::path(".") : dir, kWalkAboveExecutable, folders);
  }
  if (working_dir) walk_up(*working_dir, kWalkAboveWorkingDir, folders);
  if (!fallback.empty()) folders.emplace_back(fallback);
  return folders;
}

ProjectSearch search_project_root(const std::vector<fs::path>& folders) {
  ProjectSearch search;
  for (const auto& folder : folders) {
    if (!llm_bin_dir(folder)) continue;
    // Someone else's model folder or server is never run: the search goes on past it.
    const fs::path llm = folder / "local_llm";
    std::vector<fs::path> checked = {llm, llm / "bin"};
    std::error_code ec;
    if (fs::exists(llm / "bin" / kServerExecutable, ec)) checked.push_back(llm / "bin" / kServerExecutable);
    std::optional<std::string> refused;
    for (const auto& path : checked) {
      if (auto why = platform::untrusted_reason(path)) {
        refused = fmt::format("Skipped {}: {}.", path.string(), *why);
        break;
      }
    }
    if (!refused) {
      search.root = folder;
      return search;
    }
    search.skipped.push_back(std::move(*refused));
  }
  return search;
}

std::optional<fs::path> find_project_root(const std::vector<fs::path>& folders) {
  return search_project_root(folders).root;
}

std::vector<fs::path> default_search_folders() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::optional<fs::path> working_dir;
  if (!ec) working_dir = cwd;
  return project_search_folders(platform::current_executable(), working_dir, build::kProjectFallbackDir);
}

Result<json::Json> start_server(ModelServerProcess& held) { return start_server(held, default_search_folders()); }

void collect_ended_server(ModelServerProcess& slot) {
  if (slot.child) {
    auto ended = slot.child->try_wait();
    if (!ended) return;  // not ours to ask about
    const auto& status = *ended;
    if (!status) return;  // still running
    slot.ended = fmt::format("llama-server exited (code: {}). {}", exit_code_text(*status), log_detail(slot.log_path));
    slot.child.reset();
    log::info("Model", "The model server ended (code: {})", exit_code_text(*status));
  } else if (slot.adopted && !slot.adopted->running()) {
    slot.ended = "llama-server exited. See " + server_log_relative_path().generic_string();
    slot.adopted.reset();
    log::info("Model", "The adopted model server ended");
  }
}

Result<json::Json> start_server(ModelServerProcess& slot, const std::vector<fs::path>& search_folders) {
  std::lock_guard lock(slot.mutex);
  collect_ended_server(slot);
  if (slot.child || slot.adopted)
    return json::Json{{"status", "already_running"}, {"message", "Server is already running"}};
  slot.ended.reset();

  ProjectSearch search = search_project_root(search_folders);
  if (!search.root) {
    return fail(project_not_found_message(search_folders, search.skipped));
  }
  const fs::path* root = &*search.root;

  const fs::path llm = *root / "local_llm";
  const fs::path bin = llm / "bin";
  const fs::path server = bin / kServerExecutable;
  const fs::path model = llm / kModelFile;
  const fs::path projector = llm / kProjectorFile;
  std::error_code ec;
  if (!fs::exists(server, ec))
    return fail(fmt::format("llama-server not found at {}. Run setup_llm.py first.", server.string()));
  if (!fs::exists(model, ec))
    return fail(fmt::format("Model not found at {}. Run setup_llm.py first.", model.string()));
  if (!fs::exists(projector, ec))
    return fail(fmt::format("Vision projector not found at {}. Run setup_llm.py first.", projector.string()));

  // A server of ours that an earlier session left running holds the port: take it over instead of
  // starting a second one that could not bind it.
  if (auto left_over = platform::own_process_listening(kModelPort, server)) {
    log::info("Model", "Adopted the model server already running on port {}", kModelPort);
    slot.adopted = std::move(*left_over);
    return json::Json{{"status", "already_running"}, {"message", "Server is already running"}};
  }

  platform::ProcessOptions options;
  options.program = server.string();
  options.args = {"-m",   model.string(), "--mmproj", projector.string(), "--port", "8080",           "--ctx-size",
                  "4096", "--parallel",   "2",        "--threads",        "2",      "--n-gpu-layers", "50"};
  options.working_dir = bin;
  options.detached = true;
  options.lower_priority = true;
  options.in = platform::Stdio::null();

  // Both output streams go to the one log, through one shared file position. Without the log the
  // server still starts, its output discarded.
  // The log's folder is made when missing, so a fresh project folder still keeps the server's output.
  const fs::path log_path = *root / server_log_relative_path();
  std::error_code ignored;
  fs::create_directories(log_path.parent_path(), ignored);
  auto log_file = platform::OutputFile::create_truncated(log_path);
  if (log_file) {
    options.out = platform::Stdio::to(*log_file);
    options.err = platform::Stdio::to(*log_file);
  } else {
    options.out = platform::Stdio::null();
    options.err = platform::Stdio::null();
  }

  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(fmt::format("Failed to start server: {}", child.error()));

  std::this_thread::sleep_for(kStartupWait);

  auto ended = child->try_wait();
  if (const auto status = ended ? *ended : std::nullopt) {
    return fail(fmt::format("llama-server exited during startup (code: {}). {}", exit_code_text(*status),
                            log_detail(log_path)));
  }
  slot.child = std::move(*child);
  slot.log_path = log_path;
  return json::Json{{"status", "started"}, {"pid", "managed"}, {"model", kModelName}};
}

bool stop_server(ModelServerProcess& held) { return stop_server(held, default_search_folders()); }

bool stop_held_server(ModelServerProcess& slot) {
  std::lock_guard lock(slot.mutex);
  return end_held_server(slot);
}

bool stop_server(ModelServerProcess& slot, const std::vector<fs::path>& search_folders) {
  std::lock_guard lock(slot.mutex);
  if (end_held_server(slot)) return true;
  if (auto root = find_project_root(search_folders)) {
    // Only the current user's processes running the very server this agent would start: never
    // another user's, never another program that happens to bear the name.
    platform::end_own_processes_running(*root / "local_llm" / "bin" / kServerExecutable);
  }
  return true;
}

Result<json::Json> check_model_server_health() {
  const json::Json offline{{"online", false}, {"installed", true}};
  // Nothing listens on the port: the request would be refused, so it is not made (the status poll
  // then costs no HTTP client while the server is off).
  if (auto listeners = platform::localhost_listeners(kModelPort); listeners && listeners->empty()) return offline;
  if (model_port_refusal()) return offline;
  auto client = http::Client::create(kHealthTimeout);
  if (!client) return fail(client.error());
  auto outcome = client->get(kHealthUrl);
  if (!outcome) return offline;
  if (!outcome->success()) {
    return json::Json{{"online", false},
                      {"installed", true},
                      {"error", fmt::format("Local server status: {}", http::status_text(outcome->status))}};
  }
  return json::Json{
      {"online", true}, {"installed", true}, {"models", json::Json::array({kModelName})}, {"hasVisionModel", true}};
}

Result<json::Json> check_model_server_health(ModelServerProcess& held) {
  std::optional<std::string> ended;
  {
    std::lock_guard lock(held.mutex);
    collect_ended_server(held);
    ended = held.ended;
  }
  auto status = check_model_server_health();  // without the lock: the request may take a second
  if (!status || !ended || (*status)["online"] == true) return status;
  (*status)["exited"] = true;
  (*status)["error"] = *ended;
  return status;
}

}  // namespace ombrelith::model
