// PNG encoding in memory: 8-bit RGBA through libpng.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/image.hpp"
#include "core/result.hpp"

namespace ombrelith::capture {

// The encoder's knobs. Each unset value keeps libpng's own default (zlib level 6, adaptive choice
// among all five row filters, the filtered zlib strategy, a 32 KiB window, memory level 8).
struct PngSettings {
  std::optional<int> zlib_level;     // 0..9
  std::optional<int> zlib_strategy;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, ...
  std::optional<int> filters;        // PNG_FILTER_* bits, or PNG_ALL_FILTERS
  std::optional<int> window_bits;    // 8..15: the deflate window is 2^bits bytes (default 15)
  std::optional<int> mem_level;      // 1..9: the size of zlib's match hash (default 8)
};

// libpng's defaults throughout.
inline constexpr PngSettings kPngLibraryDefaults{};

// The settings the capture uses (see png.cpp for the measurements behind them).
extern const PngSettings kPngCaptureSettings;

// Encodes a complete RGBA image. On failure the message is libpng's own error text.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, const PngSettings& settings = kPngCaptureSettings);

}  // namespace ombrelith::capture
