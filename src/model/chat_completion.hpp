// The local model's chat-completions request and answer: the request body the agent sends to the
// model server on port 8080, and the one answer path it reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_fwd.hpp"

namespace ombrelith::model {

inline constexpr const char* kModelName = "Qwen3-VL-2B-Instruct";
inline constexpr const char* kChatCompletionsUrl = "http://localhost:8080/v1/chat/completions";
inline constexpr std::uint16_t kModelPort = 8080;

// Asked before every request to the model port: nothing when whoever listens there is the user or
// root; otherwise the reason ("the server on port 8080 is held by another user (uid N)"), which is
// also logged. Such a server counts as not running: it would receive the screenshots.
std::optional<std::string> model_port_refusal();

// One part of a message's content: a text, or a picture given by URL (a data URL for screenshots).
struct TextPart {
  std::string text;
};
struct ImagePart {
  std::string url;
};
using ContentPart = std::variant<TextPart, ImagePart>;

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::variant<std::string, std::vector<ContentPart>> content;
};

// Every request carries `model`, `messages` and `stream`; the sampling settings only when set.
struct ChatCompletionRequest {
  std::optional<double> frequency_penalty;
  std::optional<int> max_tokens;
  std::vector<ChatMessage> messages;
  std::string model = kModelName;
  std::optional<double> presence_penalty;
  std::optional<double> repeat_penalty;
  bool stream = false;
  std::optional<double> temperature;
  std::optional<double> top_p;
};

// The request body, keys in alphabetical order at every level.
json::Json to_body(const ChatCompletionRequest& request);

// The answer text: `choices[0].message.content`, or empty when any step of that path is missing,
// of another kind, or `choices` is empty.
struct ChatCompletionResponse {
  std::string content;
};
ChatCompletionResponse read_chat_response(const json::Json& body);

}  // namespace ombrelith::model
