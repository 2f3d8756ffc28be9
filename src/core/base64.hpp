// Base64 (RFC 4648): the standard alphabet with padding (section 4), in one line without breaks,
// and the URL-safe alphabet without padding (section 5), as PKCE values and JWTs use it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelith {

std::string base64_encode(std::span<const std::uint8_t> bytes);

// The same into `out`, replacing what it held and reusing its buffer.
void base64_encode(std::span<const std::uint8_t> bytes, std::string& out);

// Base64url without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// The bytes of base64url text, with or without its padding; nothing when the text holds a character
// outside the alphabet or has a length no encoding gives.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace ombrelith
