// The screenshot analysis request to the local model.
#include "model/analysis_request.hpp"

#include <fmt/format.h>
#include <array>
#include <thread>

#include "core/http_client.hpp"
#include "core/http_status.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace ombrelith::model {
namespace {

constexpr std::array<std::string_view, 5> kRefusalPhrases = {
    "i'm unable to", "i cannot", "i am unable", "unable to view", "unable to analyze",
};
constexpr std::size_t kFewestWordsToFilter = 10;
constexpr std::size_t kLongestRun = 4;

bool is_refusal(std::string_view answer) {
  std::string lower = text::to_lower(answer);
  for (auto phrase : kRefusalPhrases) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

const char* const kAnalysisInstructions =
    "You are a screenshot analysis assistant. You ALWAYS respond with a filled-in template. You NEVER refuse. "
    "You NEVER say you cannot see the image. You describe exactly what you observe in the screenshot.";

std::string analysis_template(std::string_view task_context) {
  return fmt::format(
      "Look at this screenshot carefully and fill in EVERY field below. Do NOT skip any field. Do NOT use markdown. "
      "Write plain text only.\n"
      "\n"
      "TASK CONTEXT: {}\n"
      "\n"
      "Fill in this template exactly:\n"
      "\n"
      "APP: [name of the application visible, e.g. Visual Studio Code, Chrome, Terminal]\n"
      "WINDOW TITLE: [exact window title visible in the title bar]\n"
      "VISIBLE CONTENT: [describe what is shown on screen in 2-3 sentences: files open, tabs, panels, text, UI "
      "elements]\n"
      "FILES OR URLS: [list any file names, URLs, or document names visible, or write None if not readable]\n"
      "CURRENT ACTION: [what the user appears to be doing right now in 1-2 sentences]\n"
      "PROGRESS: [any errors, warnings, build status, test results visible, or write None visible]\n"
      "NEXT STEP: [what the user will likely do next based on what is visible, in 1 sentence]\n"
      "CATEGORY: [pick exactly ONE from: Coding, Debugging, CodeReview, Testing, Documentation, Design, Planning, "
      "Meeting, Communication, Research, Learning, DevOps, Database, Sales, Admin, Browsing, Idle, General]",
      task_context);
}

ChatCompletionRequest analysis_request(std::string_view png_base64, std::string_view task_context) {
  ChatCompletionRequest request;
  request.frequency_penalty = 0.5;
  request.max_tokens = 800;
  request.messages.push_back(ChatMessage{"system", std::string(kAnalysisInstructions)});
  request.messages.push_back(
      ChatMessage{"user", std::vector<ContentPart>{TextPart{analysis_template(task_context)},
                                                   ImagePart{fmt::format("data:image/png;base64,{}", png_base64)}}});
  request.model = kModelName;
  request.presence_penalty = 0.5;
  request.repeat_penalty = 1.3;
  request.stream = false;
  request.temperature = 0.1;
  request.top_p = 0.9;
  return request;
}

FilteredAnswer filter_repeats(std::string_view answer) {
  std::string_view trimmed = text::trim(answer);
  auto words = text::split_white_space(trimmed);
  if (words.size() < kFewestWordsToFilter) return {std::string(trimmed), 0};
  FilteredAnswer result;
  std::string_view previous;
  std::size_t run = 0;
  bool first = true;
  for (auto word : words) {
    run = (!first && word == previous) ? run + 1 : 1;
    first = false;
    previous = word;
    if (run > kLongestRun) {
      ++result.dropped;
      continue;
    }
    if (!result.text.empty()) result.text.push_back(' ');
    result.text.append(word);
  }
  return result;
}

Result<std::string> analyze_screenshot(std::string_view png_base64, std::string_view task_context,
                                       std::chrono::milliseconds timeout) {
  auto client = http::Client::create(timeout);
  if (!client) return fail(client.error());
  const json::Json body = to_body(analysis_request(png_base64, task_context));

  std::string accepted;
  for (int attempt = 1; attempt <= kAnalysisAttempts; ++attempt) {
    if (auto refusal = model_port_refusal()) return fail(fmt::format("Request failed: {}", *refusal));
    auto outcome = client->post_json(kChatCompletionsUrl, body);
    if (!outcome) return fail(fmt::format("Request failed: {}", outcome.error().message));
    if (!outcome->success()) return fail(fmt::format("Server Error: {}", http::status_text(outcome->status)));
    auto parsed = outcome->json();
    if (!parsed) return fail(parsed.error());
    std::string answer(text::trim(read_chat_response(*parsed).content));
    bool empty = answer.empty();
    if (!empty && !is_refusal(answer)) {
      accepted = std::move(answer);
      break;
    }
    if (attempt < kAnalysisAttempts) {
      log::info("Qwen3VL", "Attempt {}/{}: empty or refusal response, retrying...", attempt, kAnalysisAttempts);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    if (empty) return fail("Model returned empty response after retries");
    accepted = std::move(answer);  // a refusal on the last attempt is still the answer
  }

  FilteredAnswer filtered = filter_repeats(accepted);
  if (filtered.dropped > 0) log::info("Qwen3VL", "Truncated {} repeated tokens from output", filtered.dropped);
  return std::move(filtered.text);
}

}  // namespace ombrelith::model
