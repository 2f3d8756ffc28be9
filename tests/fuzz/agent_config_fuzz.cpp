// AgentConfig decoding from any strict JSON value: a config read encodes to the four-key form that
// reads back equal; a stored GPU layer count read from the same bytes prints back to itself.
#include <string>

#include "agent/agent_config.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

using namespace ombrelith;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  if (auto layers = agent::parse_gpu_layers(text))
    check(agent::parse_gpu_layers(std::to_string(*layers)) == layers, "a layer count prints back to itself");

  auto value = json::parse_strict(text);
  if (!value) return 0;
  auto config = agent::decode_agent_config(*value);
  if (!config) {
    check(!config.error().empty(), "a refusal has a text");
    return 0;
  }
  const json::Ordered encoded = *config;
  check(encoded.size() == 4, "the encoding has all four keys");
  auto again = json::parse_strict(json::to_text(encoded));
  check(again.has_value(), "the encoding is strict JSON");
  auto back = agent::decode_agent_config(*again);
  check(back && *back == *config, "the encoding reads back equal");
  return 0;
}
