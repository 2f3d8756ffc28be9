// The capture's size rule (fit within 960 by 540, keeping the aspect ratio) and the Lanczos-3
// resampler that applies it.
#pragma once

#include "core/image.hpp"
#include "core/vector_unit.hpp"

namespace ombrelith::capture {

inline constexpr int kMaxCaptureWidth = 960;
inline constexpr int kMaxCaptureHeight = 540;

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size that fits `width` by `height` within 960 by 540: both sides times the smaller of
// 960 / width and 540 / height, each rounded to the nearest integer (halves away from zero) and at
// least 1. Smaller pictures grow. A non-positive side gives 0 by 0.
ImageSize fit_size(int width, int height);

// Resamples with a Lanczos filter of three lobes: separable (a horizontal pass, then a vertical
// one), the kernel widened by the reduction factor when shrinking, the weights of each output
// column and row computed once, normalised and held as 14-bit fixed point, results rounded and
// clamped to 0..255. All four channels are filtered alike (straight alpha). A flat colour stays
// exactly that colour. An empty source or a non-positive size gives an empty image. Runs on the
// widest vector unit this processor has.
RgbaImage scale_lanczos3(const RgbaImage& source, int new_width, int new_height);

// The same on one given path (the unit must be available). Every path gives the same bytes; the
// scalar one is the reference the others are tested against.
RgbaImage scale_lanczos3(const RgbaImage& source, int new_width, int new_height, VectorUnit unit);

}  // namespace ombrelith::capture
