// Fit-to-960x540 size rule and a separable fixed-point Lanczos-3 resampler.
#include "capture/image_scale.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace ombrelith::capture {
namespace {

constexpr int kLobes = 3;
constexpr int kWeightBits = 14;  // fixed-point weights: 1.0 is 1 << 14, and every weight fits 16 bits
constexpr std::int32_t kOne = 1 << kWeightBits;
constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);

double sinc(double x) {
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return (x > -kLobes && x < kLobes) ? sinc(x) * sinc(x / kLobes) : 0.0; }

// The weights of one axis: for each output sample, `count` consecutive input samples from
// `first[i]` on. Every output has the same count (zeros pad the shorter windows), and each window
// lies inside the input, so the passes need no edge tests.
struct Kernel {
  int count = 0;
  std::vector<int> first;
  std::vector<std::int16_t> weights;  // out_size rows of `count`
};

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

#if defined(__SSE2__) || defined(_M_X64)

// SSE2 (every x86-64 CPU has it). Taps go in pairs through pmaddwd: the bytes of two input
// samples are interleaved and widened to 16 bits, then multiplied by the two weights and summed
// into 32-bit lanes in one instruction. Packing back saturates, which is the clamp to 0..255.

inline __m128i pair_weights(const std::int16_t* w) {
  return _mm_set1_epi32(static_cast<std::int32_t>(
      static_cast<std::uint16_t>(w[0]) | (static_cast<std::uint32_t>(static_cast<std::uint16_t>(w[1])) << 16)));
}

inline __m128i load4(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// One pixel: the sum over the taps of weight times pixel, as four 32-bit channel lanes, shifted
// back to 0..255 scale (not yet clamped).
inline __m128i pixel_sum(const std::uint8_t* p, const std::int16_t* w, int count) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = _mm_set1_epi32(kHalf);
  int j = 0;
  for (; j + 3 < count; j += 4) {
    // Four pixels p0..p3 become r0 r1 g0 g1 b0 b1 a0 a1 | r2 r3 g2 g3 b2 b3 a2 a3.
    __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4 * j));
    __m128i order = _mm_shuffle_epi32(four, _MM_SHUFFLE(3, 1, 2, 0));  // p0 p2 p1 p3
    __m128i mixed = _mm_unpacklo_epi8(order, _mm_srli_si128(order, 8));
    __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(w + j));  // w0 w1 w2 w3
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(mixed, zero), _mm_shuffle_epi32(weights, 0x00)));
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpackhi_epi8(mixed, zero), _mm_shuffle_epi32(weights, 0x55)));
  }
  for (; j + 1 < count; j += 2) {
    __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * j));  // r0 g0 b0 a0 r1 g1 b1 a1
    __m128i mixed = _mm_unpacklo_epi8(two, _mm_srli_si128(two, 4));              // r0 r1 g0 g1 b0 b1 a0 a1
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(mixed, zero), pair_weights(w + j)));
  }
  if (j < count) {
    __m128i one = _mm_unpacklo_epi8(_mm_unpacklo_epi8(load4(p + 4 * j), zero), zero);  // r g b a as 32-bit
    acc = _mm_add_epi32(acc, _mm_madd_epi16(one, _mm_set1_epi32(w[j])));
  }
  return _mm_srai_epi32(acc, kWeightBits);
}

void horizontal_pass(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w, std::uint8_t* dst) {
  const std::size_t in_stride = static_cast<std::size_t>(in_w) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * 4;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * in_stride;
    std::uint8_t* out = dst + y * out_stride;
    int x = 0;
    for (; x + 1 < out_w; x += 2) {
      const std::size_t w0 = static_cast<std::size_t>(x) * k.count;
      __m128i a = pixel_sum(row + static_cast<std::size_t>(k.first[x]) * 4, &k.weights[w0], k.count);
      __m128i b = pixel_sum(row + static_cast<std::size_t>(k.first[x + 1]) * 4, &k.weights[w0 + k.count], k.count);
      __m128i packed = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128());
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * x), packed);
    }
    if (x < out_w) {
      __m128i a = pixel_sum(row + static_cast<std::size_t>(k.first[x]) * 4,
                            &k.weights[static_cast<std::size_t>(x) * k.count], k.count);
      std::int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), a));
      std::memcpy(out + 4 * x, &v, 4);
    }
  }
}

void vertical_pass(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h, std::uint8_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  const std::size_t simd_bytes = row_bytes & ~std::size_t{15};
  for (int y = 0; y < out_h; ++y) {
    const std::int16_t* w = &k.weights[static_cast<std::size_t>(y) * k.count];
    const std::uint8_t* top = src + static_cast<std::size_t>(k.first[y]) * row_bytes;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * row_bytes;
    // 16 bytes of the output row at a time, all taps summed in registers.
    for (std::size_t i = 0; i < simd_bytes; i += 16) {
      __m128i acc0 = _mm_set1_epi32(kHalf), acc1 = acc0, acc2 = acc0, acc3 = acc0;
      int j = 0;
      for (; j < k.count; j += 2) {
        const std::uint8_t* r0 = top + static_cast<std::size_t>(j) * row_bytes + i;
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
        // An odd last tap pairs with itself at weight zero.
        const bool pair = j + 1 < k.count;
        __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + row_bytes)) : zero;
        __m128i wv = pair ? pair_weights(w + j) : _mm_set1_epi32(static_cast<std::uint16_t>(w[j]));
        __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
        acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
        acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
        acc2 = _mm_add_epi32(acc2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
        acc3 = _mm_add_epi32(acc3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
      }
      __m128i low = _mm_packs_epi32(_mm_srai_epi32(acc0, kWeightBits), _mm_srai_epi32(acc1, kWeightBits));
      __m128i high = _mm_packs_epi32(_mm_srai_epi32(acc2, kWeightBits), _mm_srai_epi32(acc3, kWeightBits));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    }
    for (std::size_t i = simd_bytes; i < row_bytes; ++i) {
      std::int32_t acc = kHalf;
      for (int j = 0; j < k.count; ++j) acc += w[j] * top[static_cast<std::size_t>(j) * row_bytes + i];
      out[i] = to_byte(acc);
    }
  }
}

#else

// Plain C++ for other processors.

void horizontal_pass(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w, std::uint8_t* dst) {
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

void vertical_pass(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h, std::uint8_t* dst) {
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

#endif

}  // namespace

ImageSize fit_size(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  const double factor =
      std::min(static_cast<double>(kMaxCaptureWidth) / width, static_cast<double>(kMaxCaptureHeight) / height);
  auto side = [factor](int v) { return std::max(1, static_cast<int>(std::lround(v * factor))); };
  return {side(width), side(height)};
}

RgbaImage scale_lanczos3(const RgbaImage& source, int new_width, int new_height) {
  RgbaImage out;
  if (source.width <= 0 || source.height <= 0 || new_width <= 0 || new_height <= 0 ||
      source.pixels.size() < source.byte_size())
    return out;
  out.width = new_width;
  out.height = new_height;
  out.pixels.resize(out.byte_size());

  // Horizontal first, into a buffer of the new width and the old height; a side that keeps its
  // size skips its pass.
  std::unique_ptr<std::uint8_t[]> between;
  const std::uint8_t* rows = source.pixels.data();
  if (new_width != source.width) {
    const Kernel kx = make_kernel(source.width, new_width);
    std::uint8_t* dst = out.pixels.data();
    if (new_height != source.height) {
      between = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(new_width) * source.height * 4);
      dst = between.get();
    }
    horizontal_pass(source.pixels.data(), source.width, source.height, kx, new_width, dst);
    rows = dst;
  }
  if (new_height != source.height) {
    const Kernel ky = make_kernel(source.height, new_height);
    vertical_pass(rows, static_cast<std::size_t>(new_width) * 4, ky, new_height, out.pixels.data());
  } else if (new_width == source.width) {
    std::copy_n(source.pixels.begin(), out.pixels.size(), out.pixels.begin());
  }
  return out;
}

}  // namespace ombrelith::capture
