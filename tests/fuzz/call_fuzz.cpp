// The page-message parser: any bytes give a call or a failure text; a call encodes back to a
// message that parses to the same call; messages over the size limit are refused.
#include <string>

#include "commands/dispatch.hpp"
#include "core/json.hpp"
#include "fuzz_check.hpp"

using namespace ombrelith;
using fuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Inputs stay far below the size limit, so its edge is checked once here: a valid message padded
  // with blanks to exactly the limit is read, one byte more is refused.
  std::string message = R"({"name":"x","args":{}})";
  message.resize(commands::kMaxMessageBytes, ' ');
  check(commands::parse_call(message).has_value(), "a message of exactly the limit is read");
  message.push_back(' ');
  check(!commands::parse_call(message), "a message over the limit is refused");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = fuzz::as_text(data, size);
  auto call = commands::parse_call(message);
  if (!call) {
    check(!call.error().empty(), "a refusal has a text");
    return 0;
  }
  check(fuzz::valid_utf8(call->name), "the name is UTF-8");
  check(!call->args.is_null() && !call->args.is_discarded(), "absent arguments read as an empty object");
  const json::Json envelope = {{"name", call->name}, {"args", call->args}};
  auto again = commands::parse_call(json::to_text(envelope));
  check(again && again->name == call->name && again->args == call->args, "a call encodes back to itself");
  return 0;
}
