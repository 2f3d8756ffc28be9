// The Ollama runtime: find, install, start, pull.
#include "model/ollama.hpp"

#include <fmt/format.h>

#include <system_error>

#include "build_settings.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace ombrelith::model {
namespace fs = std::filesystem;

void to_json(json::Ordered& j, const PullProgress& p) {
  j = json::Ordered::object();
  j["status"] = p.status;
  j["completed"] = json::or_null(p.completed);
  j["total"] = json::or_null(p.total);
}

std::vector<fs::path> ollama_install_places(const std::optional<fs::path>& home, std::string_view fallback) {
  std::vector<fs::path> places;
  if (home) places.push_back(*home / ".local" / "bin" / "ollama");
  places.emplace_back("/usr/local/bin/ollama");
  places.emplace_back("/usr/bin/ollama");
  if (!fallback.empty()) places.emplace_back(fallback);
  return places;
}

std::string find_ollama_executable() {
  if (platform::find_in_path("ollama")) return "ollama";
  for (const auto& place : ollama_install_places(platform::home_dir(), build::kOllamaFallbackPath)) {
    std::error_code ec;
    if (fs::exists(place, ec)) {
      log::info("Ollama", "Found binary at: {}", place.string());
      return place.string();
    }
  }
  log::info("Ollama", "Using fallback 'ollama' command");
  return "ollama";
}

Result<json::Json> install_ollama() {
  platform::ProcessOptions options;
  options.program = "winget";
  options.args = {"install", "Ollama.Ollama", "--silent", "--accept-package-agreements", "--accept-source-agreements"};
  options.in = platform::Stdio::null();
  options.out = platform::Stdio::pipe();
  options.err = platform::Stdio::pipe();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(fmt::format("Failed to run winget: {}", child.error()));
  auto output = child->wait_with_output();
  if (!output) return fail(fmt::format("Failed to run winget: {}", output.error()));
  if (!output->status.success()) return fail(fmt::format("Winget failed: {}", text::lossy_utf8(output->err)));
  return json::Json{{"message", "Ollama installed successfully"}, {"success", true}};
}

Result<json::Json> start_ollama() {
  const std::string program = find_ollama_executable();
  platform::ProcessOptions options;
  options.program = program;
  options.args = {"serve"};
  options.detached = true;  // a service of its own: no terminal, not waited for
  options.in = platform::Stdio::null();
  options.out = platform::Stdio::null();
  options.err = platform::Stdio::null();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(fmt::format("Failed to start Ollama ({}): {}", program, child.error()));
  // Released unwaited: the service runs on after this call.
  return json::Json{{"started", true}};
}

void LineSplitter::emit(std::string_view text, const std::function<void(std::string_view)>& line) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // A line that is not text is passed over.
  if (text::lossy_utf8(text) != text) return;
  line(text);
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  std::size_t start = 0;
  for (std::size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    if (pending_.empty()) {
      emit(bytes.substr(start, nl - start), line);
    } else {
      pending_.append(bytes.substr(start, nl - start));
      emit(pending_, line);
      pending_.clear();
    }
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
}

void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (!pending_.empty()) emit(pending_, line);
  pending_.clear();
}

Result<json::Json> pull_model(const std::string& model, const std::function<void(const PullProgress&)>& progress) {
  const std::string program = find_ollama_executable();
  platform::ProcessOptions options;
  options.program = program;
  // "--" ends the options: a name starting with "-" is still the name.
  options.args = {"pull", "--", model};
  options.in = platform::Stdio::null();
  options.out = platform::Stdio::pipe();
  options.err = platform::Stdio::pipe();
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return fail(fmt::format("Failed to spawn ollama ({}): {}", program, child.error()));

  // The error stream carries the progress; the standard output is read alongside and dropped, so a
  // pull that writes much there can never stall on a full pipe.
  std::string collected;
  LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    collected.append(line).push_back('\n');
    progress(PullProgress{std::string(line), std::nullopt, std::nullopt});
  };
  auto read = child->read_output(
      {}, [&](std::string_view chunk) { splitter.feed(chunk, on_line); }, kPullReadBuffer);
  splitter.finish(on_line);
  if (!read) {
    (void)child->terminate();
    (void)child->wait();
    return fail(fmt::format("Ollama failed: {}", read.error()));
  }

  auto status = child->wait();
  if (!status) return fail(fmt::format("Ollama failed: {}", status.error()));
  if (!status->success()) return fail(fmt::format("Failed to pull model: {}", collected));
  return json::Json{{"model", model}, {"success", true}};
}

}  // namespace ombrelith::model
