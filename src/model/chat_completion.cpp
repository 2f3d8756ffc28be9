// Chat-completions request bodies and answer reading.
#include "model/chat_completion.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/trust.hpp"

namespace ombrelith::model {
namespace {

json::Json part_json(const ContentPart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return json::Json{{"type", "text"}, {"text", text->text}};
  const auto& image = std::get<ImagePart>(part);
  return json::Json{{"type", "image_url"}, {"image_url", json::Json{{"url", image.url}}}};
}

json::Json message_json(const ChatMessage& message) {
  json::Json j = json::Json::object();
  j["role"] = message.role;
  if (const auto* text = std::get_if<std::string>(&message.content)) {
    j["content"] = *text;
  } else {
    json::Json parts = json::Json::array();
    for (const auto& part : std::get<std::vector<ContentPart>>(message.content)) parts.push_back(part_json(part));
    j["content"] = std::move(parts);
  }
  return j;
}

}  // namespace

json::Json to_body(const ChatCompletionRequest& request) {
  json::Json body = json::Json::object();
  json::Json messages = json::Json::array();
  for (const auto& m : request.messages) messages.push_back(message_json(m));
  body["messages"] = std::move(messages);
  body["model"] = request.model;
  body["stream"] = request.stream;
  if (request.frequency_penalty) body["frequency_penalty"] = *request.frequency_penalty;
  if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
  if (request.presence_penalty) body["presence_penalty"] = *request.presence_penalty;
  if (request.repeat_penalty) body["repeat_penalty"] = *request.repeat_penalty;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (request.top_p) body["top_p"] = *request.top_p;
  return body;
}

ChatCompletionResponse read_chat_response(const json::Json& body) {
  if (!body.is_object()) return {};
  auto choices = body.find("choices");
  if (choices == body.end() || !choices->is_array() || choices->empty()) return {};
  const auto& first = (*choices)[0];
  if (!first.is_object()) return {};
  auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return {};
  auto content = message->find("content");
  if (content == message->end() || !content->is_string()) return {};
  return {content->get<std::string>()};
}

std::optional<std::string> model_port_refusal() {
  auto reason = platform::untrusted_port_reason(kModelPort);
  if (!reason) return std::nullopt;
  std::string text = fmt::format("the server on port {} is {}", kModelPort, *reason);
  log::info("Model", "Not using the local model server: {}", text);
  return text;
}

}  // namespace ombrelith::model
