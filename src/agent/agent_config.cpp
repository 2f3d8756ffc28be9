// AgentConfig encoding, decoding and the stored GPU layer count.
#include "agent/agent_config.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "core/json.hpp"

namespace ombrelith::agent {

void to_json(json::Ordered& j, const AgentConfig& c) {
  j = json::Ordered::object();
  j["devName"] = json::or_null(c.dev_name);
  j["captureInterval"] = json::or_null(c.capture_interval);
  j["visionModel"] = json::or_null(c.vision_model);
  j["gpuLayers"] = json::or_null(c.gpu_layers);
}

Result<AgentConfig> decode_agent_config(const json::Json& value) {
  auto reader =
      json::RecordReader::open(value, "struct AgentConfig", {"devName", "captureInterval", "visionModel", "gpuLayers"});
  if (!reader) return fail(std::move(reader.error()));
  AgentConfig c;
  auto dev = reader->optional_text("devName");
  if (!dev) return fail(std::move(dev.error()));
  auto interval = reader->optional<std::uint64_t>("captureInterval", json::read_u64);
  if (!interval) return fail(std::move(interval.error()));
  auto model = reader->optional_text("visionModel");
  if (!model) return fail(std::move(model.error()));
  auto layers = reader->optional<std::int32_t>("gpuLayers", json::read_i32);
  if (!layers) return fail(std::move(layers.error()));
  c.dev_name = std::move(*dev);
  c.capture_interval = *interval;
  c.vision_model = std::move(*model);
  c.gpu_layers = *layers;
  return c;
}

std::int32_t report_duration_seconds(const AgentConfig& config) {
  std::uint64_t ms = config.capture_interval.value_or(0);
  if (ms == 0) ms = kDefaultCaptureIntervalMs;
  const std::uint64_t seconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
  return static_cast<std::int32_t>(std::clamp<std::uint64_t>(seconds, 1, INT32_MAX));
}

std::optional<std::int32_t> parse_gpu_layers(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  // Read the magnitude wide enough for the full negative range, then apply the sign.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (magnitude > limit) return std::nullopt;
  auto value = static_cast<std::int64_t>(magnitude);
  return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace ombrelith::agent
