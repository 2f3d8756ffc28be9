// The capture's size rule (fit within 960 by 540, keeping the aspect ratio) and the Lanczos-3
// resampler that applies it.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/scale_passes.hpp"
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

// The same resampler, keeping what one scaling leaves behind for the next: the horizontal pass's
// output buffer and the weight tables of the last sizes. Repeated scalings of the same sizes then
// neither recompute the weights nor allocate and fault in fresh pages. One object per thread at a
// time (it is not locked).
class Lanczos3Scaler {
 public:
  explicit Lanczos3Scaler(VectorUnit unit = best_vector_unit());

  // scale_lanczos3 into `out`, whose pixel buffer is reused when it has the room. On an empty
  // source or a non-positive size, `out` becomes empty (0 by 0, no pixels).
  void scale(const RgbaImage& source, int new_width, int new_height, RgbaImage& out);

 private:
  struct Axis {
    int in_size = 0;
    int out_size = 0;
    scale_detail::Kernel kernel;
  };
  static const scale_detail::Kernel& kernel_for(Axis& axis, int in_size, int out_size);

  VectorUnit unit_;
  Axis x_, y_;
  std::vector<std::uint8_t> between_;  // the horizontal pass's output: new width by old height
};

}  // namespace ombrelith::capture
