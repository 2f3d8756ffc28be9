// Strict JSON: a value read is one the JSON library reads the same way leniently, encodes to text
// that reads back equal, and stays readable under any larger depth limit.
#include <string>

#include "core/json.hpp"
#include "fuzz_check.hpp"

using namespace ombrelith;
using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  auto parsed = json::parse_strict(text);
  auto shallow = json::parse_strict(text, 2);
  if (!parsed) {
    check(!parsed.error().empty() && !parsed.error().starts_with('['), "a refusal has a plain text");
    check(!shallow, "a lower depth limit never reads more");
    return 0;
  }
  check(!parsed->is_discarded(), "a value read is a value");
  check(!shallow || *shallow == *parsed, "the depth limit changes nothing else");
  check(json::Json::parse(text, nullptr, false) == *parsed, "the lenient reading agrees");

  const std::string encoded = json::to_text(*parsed);
  check(fuzz::valid_utf8(encoded), "the encoding is UTF-8");
  auto again = json::parse_strict(encoded);
  check(again && *again == *parsed, "the encoding reads back equal");
  check(json::to_text(*again) == encoded, "encoding is stable");

  // The single-value readers and the complaint texts take any value.
  check(!json::describe(*parsed).empty(), "every value has a description");
  (void)json::read_string(*parsed);
  (void)json::read_i32(*parsed);
  (void)json::read_u32(*parsed);
  (void)json::read_u64(*parsed);
  return 0;
}
