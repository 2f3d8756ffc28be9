// The in-memory picture the capture pipeline passes along: RGBA, 8 bits a channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrelith {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // row-major RGBA, 4 bytes per pixel, no padding

  // The byte count a complete picture of this size needs.
  std::size_t byte_size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4; }
};

}  // namespace ombrelith
