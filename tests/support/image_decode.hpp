// Test helpers that read back what the capture pipeline writes: base64 text and PNG bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/image.hpp"

namespace ombrelith::test {

// Standard base64 with padding; nothing when the text is not valid.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

struct DecodedPng {
  RgbaImage image;  // the pixels as 8-bit RGBA
  int bit_depth = 0;
  int color_type = 0;  // PNG_COLOR_TYPE_*
};

// Decodes a PNG fully with libpng; nothing when it is not a valid PNG. The image is converted to
// RGBA only when it is not stored as 8-bit RGBA already, so bit_depth and color_type tell the truth.
std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes);

}  // namespace ombrelith::test
