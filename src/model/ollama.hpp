// The Ollama runtime, driven only through its command line: finding the program, installing it
// with the winget package manager, starting its service, and pulling a model while each line of
// the pull's progress output goes to a listener. None of it keeps state.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::model {

inline constexpr const char* kOllamaProgressEvent = "ollama-progress";
inline constexpr std::size_t kPullReadBuffer = 8192;
// A progress line keeps at most this many bytes (cut on a character boundary, the rest of the line
// dropped), and a failed pull's message at most the newest kMaxPullOutputBytes of its lines: a
// runaway pull cannot grow the agent or the page without bound.
inline constexpr std::size_t kMaxProgressLineBytes = 64 * 1024;
inline constexpr std::size_t kMaxPullOutputBytes = 1024 * 1024;

// One progress line of a pull, unparsed: `completed` and `total` are always absent.
struct PullProgress {
  std::string status;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
};
void to_json(json::Ordered& j, const PullProgress& progress);

// Where Ollama is looked for after PATH, in order: ~/.local/bin/ollama, /usr/local/bin/ollama,
// /usr/bin/ollama, then `fallback` when it is not empty.
std::vector<std::filesystem::path> ollama_install_places(const std::optional<std::filesystem::path>& home,
                                                         std::string_view fallback);

// The program to run: "ollama" when PATH names it, else the first install place that exists
// (logged as found), else the bare name "ollama" (logged as the fallback).
std::string find_ollama_executable();

// Commands. Results are the JSON objects the page receives, keys sorted.
Result<json::Json> install_ollama();
Result<json::Json> start_ollama();
// Blocks until the pull ends; `progress` is called on this thread for each line of the pull's
// error output, in order.
Result<json::Json> pull_model(const std::string& model, const std::function<void(const PullProgress&)>& progress);

// Splits a stream of bytes into the pull's progress lines: a line ends at a line feed, a carriage
// return just before it is dropped (others stay), and the text after the last line feed is a line
// of its own at the end of the stream. Lines that are not valid UTF-8 are passed over. A line
// longer than `max_line_bytes` is cut to that on a character boundary and the rest dropped.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes = kMaxProgressLineBytes) : max_line_(max_line_bytes) {}
  // Calls `line` for each complete line in `bytes`.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& line);
  // At the end of the stream: the unterminated rest, if any.
  void finish(const std::function<void(std::string_view)>& line);

 private:
  void emit(std::string_view text, const std::function<void(std::string_view)>& line) const;
  void keep(std::string_view part);
  std::size_t max_line_;
  std::string pending_;
  bool cut_ = false;  // the pending line was longer than max_line_
};

// The newest lines of a pull's output, each followed by a line feed, at most `max_bytes` in all:
// the oldest lines go first when a new one would pass the limit (a single line longer than the
// limit keeps its end).
class OutputTail {
 public:
  explicit OutputTail(std::size_t max_bytes = kMaxPullOutputBytes) : max_(max_bytes) {}
  void add_line(std::string_view line);
  std::string text() const;

 private:
  std::size_t max_;
  std::size_t size_ = 0;
  std::deque<std::string> lines_;
};

}  // namespace ombrelith::model
