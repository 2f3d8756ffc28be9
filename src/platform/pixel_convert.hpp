// Conversion of the display server's 32-bit pixels (blue, green, red, unused: the x8r8g8b8 layout of
// X11 and the BGRA of GDI, little-endian) into the RGBA the capture pipeline works with.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/vector_unit.hpp"

namespace ombrelith::platform {

// Converts `height` rows of `width` pixels, each source row `src_stride` bytes from the last, into
// tightly packed RGBA rows with alpha 255. Uses the widest vector unit this processor has.
void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, int width, int height, std::uint8_t* dst);

// The same through one given path (tests and benchmarks compare them; the unit must be available).
void bgrx_to_rgba(VectorUnit unit, const std::uint8_t* src, std::size_t src_stride, int width, int height,
                  std::uint8_t* dst);

}  // namespace ombrelith::platform
