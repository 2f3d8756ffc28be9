// The Ollama runtime: find, install, start, pull.
#include "model/ollama.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "build_settings.hpp"
#include "core/json.hpp"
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

void LineSplitter::emit(std::string_view text, const std::function<void(std::string_view)>& line) const {
  if (cut_) {
    text = text::utf8_prefix(text, max_line_);
  } else if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  // A line that is not text is passed over.
  if (!text::is_valid_utf8(text)) return;
  line(text);
}

// Holds a line's bytes up to the limit and a character's worth beyond it (so the cut can find a
// character boundary); the rest of a longer line is dropped as it arrives.
void LineSplitter::keep(std::string_view part) {
  constexpr std::size_t kLongestCharacter = 4;
  const std::size_t room = max_line_ + kLongestCharacter - std::min(pending_.size(), max_line_ + kLongestCharacter);
  if (part.size() > room || pending_.size() + part.size() > max_line_) cut_ = true;
  pending_.append(part.substr(0, std::min(part.size(), room)));
}

void LineSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& line) {
  std::size_t start = 0;
  for (std::size_t nl = bytes.find('\n'); nl != std::string_view::npos; nl = bytes.find('\n', start)) {
    std::string_view part = bytes.substr(start, nl - start);
    if (pending_.empty() && !cut_ && part.size() <= max_line_) {
      emit(part, line);
    } else {
      keep(part);
      emit(pending_, line);
      pending_.clear();
      cut_ = false;
    }
    start = nl + 1;
  }
  keep(bytes.substr(start));
}

void LineSplitter::finish(const std::function<void(std::string_view)>& line) {
  if (!pending_.empty()) emit(pending_, line);
  pending_.clear();
  cut_ = false;
}

void OutputTail::add_line(std::string_view line) {
  std::string entry;
  if (line.size() + 1 > max_) {
    entry.assign(line.substr(line.size() + 1 - max_));
  } else {
    entry.assign(line);
  }
  entry.push_back('\n');
  while (!lines_.empty() && size_ + entry.size() > max_) {
    size_ -= lines_.front().size();
    lines_.pop_front();
  }
  size_ += entry.size();
  lines_.push_back(std::move(entry));
}

std::string OutputTail::text() const {
  std::string out;
  out.reserve(size_);
  for (const auto& l : lines_) out += l;
  return out;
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
  OutputTail collected;
  LineSplitter splitter;
  auto on_line = [&](std::string_view line) {
    collected.add_line(line);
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
  if (!status->success()) return fail(fmt::format("Failed to pull model: {}", collected.text()));
  return json::Json{{"model", model}, {"success", true}};
}

}  // namespace ombrelith::model
