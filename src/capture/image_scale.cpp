// Fit-to-960x540 size rule and a separable fixed-point Lanczos-3 resampler: the weight tables, the
// scalar reference passes, and the run-time choice among the vector paths (scale_passes_x86.cpp).
#include "capture/image_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "capture/scale_passes.hpp"

namespace ombrelith::capture {
namespace {

using scale_detail::Kernel;
using scale_detail::kHalf;
using scale_detail::kOne;
using scale_detail::kWeightBits;

constexpr int kLobes = 3;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -kLobes && x < kLobes) ? sinc(x) * sinc(x / kLobes) : 0.0; }

Kernel make_kernel(int in_size, int out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);  // shrinking widens the kernel by the factor
  const double support = kLobes * filter_scale;

  // Each output's window of inputs [lo, hi): its centre (pixel centres at j + 0.5) plus or minus
  // the support, inside the input.
  std::vector<int> lo(out_size), hi(out_size);
  int widest = 1;
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    lo[i] = std::max(0, static_cast<int>(std::floor(center - support + 0.5)));
    hi[i] = std::min(in_size, static_cast<int>(std::floor(center + support + 0.5)));
    widest = std::max(widest, hi[i] - lo[i]);
  }

  Kernel k;
  k.count = std::min(in_size, (widest + 3) / 4 * 4);  // a multiple of the SIMD step when it fits
  k.first.resize(out_size);
  k.weights.assign(static_cast<std::size_t>(out_size) * k.count, 0);
  std::vector<double> w(k.count);
  for (int i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int first = std::min(lo[i], in_size - k.count);  // windows at the far edge slide left
    double sum = 0.0;
    for (int j = 0; j < k.count; ++j) {
      const int src = first + j;
      w[j] = (src >= lo[i] && src < hi[i]) ? lanczos3((src + 0.5 - center) / filter_scale) : 0.0;
      sum += w[j];
    }
    std::int16_t* out = &k.weights[static_cast<std::size_t>(i) * k.count];
    std::int32_t total = 0;
    int largest = 0;
    for (int j = 0; j < k.count; ++j) {
      out[j] = static_cast<std::int16_t>(std::lround(sum != 0.0 ? w[j] / sum * kOne : 0.0));
      total += out[j];
      if (out[j] > out[largest]) largest = j;
    }
    // The rounded weights sum to exactly one, so a flat colour passes through unchanged.
    out[largest] = static_cast<std::int16_t>(out[largest] + (kOne - total));
    k.first[i] = first;
  }
  return k;
}

inline std::uint8_t to_byte(std::int32_t fixed) {
  return static_cast<std::uint8_t>(std::clamp(fixed >> kWeightBits, 0, 255));
}

// The reference: plain C++ for any processor, one channel sum at a time.

void horizontal_pass_scalar(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w,
                            std::uint8_t* dst) {
  const std::size_t in_stride = static_cast<std::size_t>(in_w) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * 4;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * in_stride;
    std::uint8_t* out = dst + y * out_stride;
    for (int x = 0; x < out_w; ++x) {
      const std::int16_t* w = &k.weights[static_cast<std::size_t>(x) * k.count];
      const std::uint8_t* p = row + static_cast<std::size_t>(k.first[x]) * 4;
      for (int c = 0; c < 4; ++c) {
        std::int32_t acc = kHalf;
        for (int j = 0; j < k.count; ++j) acc += w[j] * p[4 * j + c];
        out[4 * x + c] = to_byte(acc);
      }
    }
  }
}

void vertical_pass_scalar(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h,
                          std::uint8_t* dst) {
  std::vector<std::int32_t> acc(row_bytes);
  for (int y = 0; y < out_h; ++y) {
    std::fill(acc.begin(), acc.end(), kHalf);
    const std::int16_t* w = &k.weights[static_cast<std::size_t>(y) * k.count];
    for (int j = 0; j < k.count; ++j) {
      const std::int32_t weight = w[j];
      const std::uint8_t* row = src + static_cast<std::size_t>(k.first[y] + j) * row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) acc[i] += weight * row[i];
    }
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t i = 0; i < row_bytes; ++i) out[i] = to_byte(acc[i]);
  }
}

struct Passes {
  scale_detail::HorizontalPass horizontal;
  scale_detail::VerticalPass vertical;
};

Passes passes_for(VectorUnit unit) {
  switch (unit) {
#if defined(__x86_64__) || defined(__i386__)
    case VectorUnit::avx2:
      return {scale_detail::horizontal_pass_avx2, scale_detail::vertical_pass_avx2};
    case VectorUnit::sse2:
      return {scale_detail::horizontal_pass_sse2, scale_detail::vertical_pass_sse2};
#endif
    default:
      return {horizontal_pass_scalar, vertical_pass_scalar};
  }
}

}  // namespace

ImageSize fit_size(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const double factor =
      std::min(static_cast<double>(kMaxCaptureWidth) / width, static_cast<double>(kMaxCaptureHeight) / height);
  auto side = [factor](int v) { return std::max(1, static_cast<int>(std::lround(v * factor))); };
  return {side(width), side(height)};
}

RgbaImage scale_lanczos3(const RgbaImage& source, int new_width, int new_height) {
  return scale_lanczos3(source, new_width, new_height, best_vector_unit());
}

RgbaImage scale_lanczos3(const RgbaImage& source, int new_width, int new_height, VectorUnit unit) {
  RgbaImage out;
  Lanczos3Scaler(unit).scale(source, new_width, new_height, out);
  return out;
}

Lanczos3Scaler::Lanczos3Scaler(VectorUnit unit) : unit_(unit) {}

const Kernel& Lanczos3Scaler::kernel_for(Axis& axis, int in_size, int out_size) {
  if (axis.in_size != in_size || axis.out_size != out_size) {
    axis.kernel = make_kernel(in_size, out_size);
    axis.in_size = in_size;
    axis.out_size = out_size;
  }
  return axis.kernel;
}

void Lanczos3Scaler::scale(const RgbaImage& source, int new_width, int new_height, RgbaImage& out) {
  const Passes passes = passes_for(unit_);
  if (source.width <= 0 || source.height <= 0 || new_width <= 0 || new_height <= 0 ||
      source.pixels.size() < source.byte_size()) {
    out.width = out.height = 0;
    out.pixels.clear();
    return;
  }
  out.width = new_width;
  out.height = new_height;
  out.pixels.resize(out.byte_size());

  // Horizontal first, into a buffer of the new width and the old height; a side that keeps its
  // size skips its pass.
  const std::uint8_t* rows = source.pixels.data();
  if (new_width != source.width) {
    const Kernel& kx = kernel_for(x_, source.width, new_width);
    std::uint8_t* dst = out.pixels.data();
    if (new_height != source.height) {
      between_.resize(static_cast<std::size_t>(new_width) * source.height * 4);
      dst = between_.data();
    }
    passes.horizontal(source.pixels.data(), source.width, source.height, kx, new_width, dst);
    rows = dst;
  }
  if (new_height != source.height) {
    const Kernel& ky = kernel_for(y_, source.height, new_height);
    passes.vertical(rows, static_cast<std::size_t>(new_width) * 4, ky, new_height, out.pixels.data());
  } else if (new_width == source.width) {
    std::copy_n(source.pixels.begin(), out.pixels.size(), out.pixels.begin());
  }
}

}  // namespace ombrelith::capture
