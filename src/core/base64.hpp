// Base64 with the standard alphabet and padding (RFC 4648, section 4), in one line without breaks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace ombrelith {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The same into `out`, replacing what it held and reusing its buffer.
void base64_encode(std::span<const std::uint8_t> bytes, std::string& out);

}  // namespace ombrelith
