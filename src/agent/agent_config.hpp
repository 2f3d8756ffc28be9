// AgentConfig: the settings record exchanged with the page. Every field is optional; its JSON form
// always has all four keys in field order, null for an absent value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_fwd.hpp"
#include "core/result.hpp"

namespace ombrelith::agent {

inline constexpr std::uint64_t kDefaultCaptureIntervalMs = 60000;
inline constexpr const char* kDefaultVisionModel = "Qwen/Qwen3-VL-2B-Instruct";
inline constexpr std::int32_t kDefaultGpuLayers = 16;

struct AgentConfig {
  std::optional<std::string> dev_name;            // devName
  std::optional<std::uint64_t> capture_interval;  // captureInterval, milliseconds
  std::optional<std::string> vision_model;        // visionModel
  std::optional<std::int32_t> gpu_layers;         // gpuLayers

  bool operator==(const AgentConfig&) const = default;
};

void to_json(json::Ordered& j, const AgentConfig& config);

// Reads the object form (keys matched exactly, others ignored) or the four-element array form.
Result<AgentConfig> decode_agent_config(const json::Json& value);

// The seconds of work one report stands for: the capture interval in whole seconds (rounded to the
// nearest, at least 1), or the default interval's 60 when the setting is missing or zero, as the
// page reads it.
std::int32_t report_duration_seconds(const AgentConfig& config);

// A stored gpu_layers text: an optional single sign and one or more ASCII digits, in the signed
// 32-bit range. Nothing otherwise.
std::optional<std::int32_t> parse_gpu_layers(std::string_view text);

}  // namespace ombrelith::agent
