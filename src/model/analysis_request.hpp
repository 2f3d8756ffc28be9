// The screenshot analysis: one screenshot and the user's task context sent to the local model with
// a fixed answer template, one retry on an empty or refused answer, and a filter that damps runs of
// one repeated word.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/chat_completion.hpp"

namespace ombrelith::model {

inline constexpr std::chrono::milliseconds kAnalysisTimeout = std::chrono::seconds(300);
inline constexpr int kAnalysisAttempts = 2;

// The system message's instructions and the user message's template for a task context.
extern const char* const kAnalysisInstructions;
std::string analysis_template(std::string_view task_context);

// The request, the same on every attempt.
ChatCompletionRequest analysis_request(std::string_view png_base64, std::string_view task_context);

// Answers of ten or more words come back as their words joined by single blanks, with every run
// of one word (compared exactly) cut to four; shorter answers come back trimmed and unchanged.
struct FilteredAnswer {
  std::string text;
  std::size_t dropped = 0;
};
FilteredAnswer filter_repeats(std::string_view answer);

// The model's answer text, or a message text. Blocks for the whole exchange: up to two requests,
// each bounded by `timeout`, one second apart.
Result<std::string> analyze_screenshot(std::string_view png_base64, std::string_view task_context,
                                       std::chrono::milliseconds timeout = kAnalysisTimeout);

}  // namespace ombrelith::model
