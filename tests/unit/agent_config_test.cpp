#include <gtest/gtest.h>

#include "agent/agent_config.hpp"
#include "core/json.hpp"

using namespace ombrelith::agent;

TEST(AgentConfig, StoredGpuLayersTable) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"24", 24},
      {"+8", 8},
      {"-1", -1},
      {"0", 0},
      {"-2147483648", INT32_MIN},
      {"2147483647", INT32_MAX},
      {" 24", {}},
      {"24 ", {}},
      {"16.0", {}},
      {"abc", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"3000000000", {}},
      {"+-1", {}},
      {"2147483648", {}},
      {"١٢", {}},
      {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_gpu_layers(c.text), c.value) << '"' << c.text << '"';
}

TEST(AgentConfig, ArrayFormFillsFieldsInOrder) {
  auto c = decode_agent_config(nlohmann::json::parse(R"(["Ada", null, null, -2])"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->dev_name, "Ada");
  EXPECT_FALSE(c->capture_interval);
  EXPECT_FALSE(c->vision_model);
  EXPECT_EQ(c->gpu_layers, -2);
  auto wrong = decode_agent_config(nlohmann::json::parse(R"([1, null, null, null])"));
  EXPECT_FALSE(wrong);
}
