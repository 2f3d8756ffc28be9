// PNG encoding in memory: 8-bit RGBA, every row Sub-filtered, one zlib stream from libdeflate.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image.hpp"
#include "core/result.hpp"

struct libdeflate_compressor;

namespace ombrelith::capture {

// The compression level handed to libdeflate (see png.cpp for the measurements behind it).
inline constexpr int kPngDeflateLevel = 2;

// An encoder that keeps its compressor and its filtered-row buffer from one picture to the next.
// One object per thread at a time (it is not locked).
class PngEncoder {
 public:
  // `level`: libdeflate's compression level, 0..12.
  explicit PngEncoder(int level = kPngDeflateLevel);
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // Writes the PNG file of a complete RGBA image into `out`, replacing what it held and reusing its
  // buffer. Fails, with `out` left empty, on an empty or too large image, a pixel buffer shorter
  // than the size needs, or when the compressor cannot be made.
  Result<void> encode(const RgbaImage& image, std::vector<std::uint8_t>& out);

 private:
  int level_;
  libdeflate_compressor* compressor_ = nullptr;
  std::vector<std::uint8_t> filtered_;  // the rows as the PNG stores them: filter byte, then the row
};

// One picture with a fresh encoder.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

}  // namespace ombrelith::capture
