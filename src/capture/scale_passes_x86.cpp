// The Lanczos-3 passes for x86 vector units: SSE2 (every x86-64 processor) and AVX2, each compiled
// for its instruction set through target attributes and chosen at run time by image_scale.cpp.
//
// Taps go in pairs through pmaddwd: the bytes of two input samples are interleaved and widened to
// 16 bits, then multiplied by the two weights and summed into 32-bit lanes in one instruction.
// Packing back saturates, which is the clamp to 0..255.
#include "capture/scale_passes.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace ombrelith::capture::scale_detail {
namespace {

#define OMBRELITH_SSE2 __attribute__((target("sse2")))
#define OMBRELITH_AVX2 __attribute__((target("avx2")))

// Two neighbouring 16-bit weights as one 32-bit lane, repeated.
OMBRELITH_SSE2 inline __m128i pair_weights(const std::int16_t* w) {
  std::int32_t pair;
  std::memcpy(&pair, w, 4);
  return _mm_set1_epi32(pair);
}

OMBRELITH_SSE2 inline __m128i load4(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// The taps from `j` on that come after the wide steps: pairs, then a last single one. Adds into
// `acc` (four 32-bit channel sums).
OMBRELITH_SSE2 inline __m128i tail_taps(__m128i acc, const std::uint8_t* p, const std::int16_t* w, int j, int count) {
  const __m128i zero = _mm_setzero_si128();
  for (; j + 1 < count; j += 2) {
    __m128i two = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 4 * j));  // r0 g0 b0 a0 r1 g1 b1 a1
    __m128i mixed = _mm_unpacklo_epi8(two, _mm_srli_si128(two, 4));              // r0 r1 g0 g1 b0 b1 a0 a1
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi8(mixed, zero), pair_weights(w + j)));
  }
  if (j < count) {
    __m128i one = _mm_unpacklo_epi8(_mm_unpacklo_epi8(load4(p + 4 * j), zero), zero);  // r g b a as 32-bit
    acc = _mm_add_epi32(acc, _mm_madd_epi16(one, _mm_set1_epi32(w[j])));
  }
  return acc;
}

// Four 32-bit sums of two output pixels, packed to their eight bytes with saturation.
OMBRELITH_SSE2 inline void store_two(std::uint8_t* out, __m128i a, __m128i b) {
  a = _mm_srai_epi32(a, kWeightBits);
  b = _mm_srai_epi32(b, kWeightBits);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_setzero_si128()));
}

OMBRELITH_SSE2 inline void store_one(std::uint8_t* out, __m128i a) {
  a = _mm_srai_epi32(a, kWeightBits);
  const std::int32_t v = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(a, a), a));
  std::memcpy(out, &v, 4);
}

// ---- SSE2 ----

// One pixel's four channel sums (with the rounding half, not yet shifted).
OMBRELITH_SSE2 inline __m128i pixel_sum_sse2(const std::uint8_t* p, const std::int16_t* w, int count) {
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
  return tail_taps(acc, p, w, j, count);
}

// 16 output bytes of the vertical pass at `top` + i (all taps summed in registers).
OMBRELITH_SSE2 inline void vertical_block_sse2(const std::uint8_t* top, std::size_t row_bytes, const std::int16_t* w,
                                               int count, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc0 = _mm_set1_epi32(kHalf), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (int j = 0; j < count; j += 2) {
    const std::uint8_t* r0 = top + static_cast<std::size_t>(j) * row_bytes;
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0));
    // An odd last tap pairs with itself at weight zero.
    const bool pair = j + 1 < count;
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
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
}

// The last bytes of a row that fill no vector, one at a time.
inline void vertical_bytes(const std::uint8_t* top, std::size_t row_bytes, const std::int16_t* w, int count,
                           std::size_t from, std::uint8_t* out) {
  for (std::size_t i = from; i < row_bytes; ++i) {
    std::int32_t acc = kHalf;
    for (int j = 0; j < count; ++j) acc += w[j] * top[static_cast<std::size_t>(j) * row_bytes + i];
    out[i] = static_cast<std::uint8_t>(std::clamp(acc >> kWeightBits, 0, 255));
  }
}

// ---- AVX2 ----

// Within each 128-bit lane, four pixels p0..p3 become r0 r1 g0 g1 b0 b1 a0 a1 r2 r3 g2 g3 b2 b3 a2 a3.
OMBRELITH_AVX2 inline __m256i pair_order_256() {
  return _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,  //
                          0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
}

// The horizontal weights laid out for the AVX2 steps, so that no step rearranges them: per output
// pixel, for each step of eight taps two vectors, (w0,w1) | (w4,w5) and (w2,w3) | (w6,w7), each
// pair repeated over its lane's four channels; then for a step of four, (w0,w1) | (w2,w3).
struct WideWeights {
  int eights = 0;     // steps of eight taps
  bool four = false;  // one step of four after them
  int per_pixel = 0;  // vectors (eight int32 each) per output pixel
  std::vector<std::int32_t> values;

  WideWeights(const Kernel& k, int out_size) : eights(k.count / 8), four(k.count % 8 >= 4) {
    per_pixel = eights * 2 + (four ? 1 : 0);
    values.resize(static_cast<std::size_t>(out_size) * per_pixel * 8);
    auto pair = [](const std::int16_t* w) {
      std::int32_t v;
      std::memcpy(&v, w, 4);
      return v;
    };
    auto put = [](std::int32_t* v, std::int32_t low_lane, std::int32_t high_lane) {
      for (int i = 0; i < 4; ++i) v[i] = low_lane, v[4 + i] = high_lane;
    };
    for (int x = 0; x < out_size; ++x) {
      const std::int16_t* w = &k.weights[static_cast<std::size_t>(x) * k.count];
      std::int32_t* v = values.data() + static_cast<std::size_t>(x) * per_pixel * 8;
      for (int e = 0; e < eights; ++e, w += 8, v += 16) {
        put(v, pair(w), pair(w + 4));
        put(v + 8, pair(w + 2), pair(w + 6));
      }
      if (four) put(v, pair(w), pair(w + 2));
    }
  }
};

// One output pixel's four channel sums (with the rounding half, not yet shifted). `v` holds its
// WideWeights vectors, `w` its plain weights (for the last taps).
OMBRELITH_AVX2 inline __m128i pixel_sum_avx2(const std::uint8_t* p, const std::int32_t* v, const WideWeights& wide,
                                             const std::int16_t* w, int count) {
  const std::uint8_t* const start = p;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i order = pair_order_256();
  __m256i acc8 = _mm256_setzero_si256();
  // Eight taps a step: lane 0 sums taps 0-3, lane 1 taps 4-7.
  for (int e = 0; e < wide.eights; ++e, p += 32, v += 16) {
    __m256i eight = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), order);
    acc8 = _mm256_add_epi32(acc8, _mm256_madd_epi16(_mm256_unpacklo_epi8(eight, zero),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v))));
    acc8 = _mm256_add_epi32(acc8, _mm256_madd_epi16(_mm256_unpackhi_epi8(eight, zero),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 8))));
  }
  int j = wide.eights * 8;
  if (wide.four) {  // four more: taps 0-1 widen into lane 0, taps 2-3 into lane 1
    __m128i four =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm256_castsi256_si128(order));
    acc8 = _mm256_add_epi32(
        acc8, _mm256_madd_epi16(_mm256_cvtepu8_epi16(four), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v))));
    j += 4;
  }
  const __m128i acc = _mm_add_epi32(_mm_set1_epi32(kHalf),
                                    _mm_add_epi32(_mm256_castsi256_si128(acc8), _mm256_extracti128_si256(acc8, 1)));
  return tail_taps(acc, start, w, j, count);
}

// The same for the kernel sizes that the usual reductions give (a multiple of four taps, up to 24:
// 2x gives 12, 2.67x gives 16), with the steps unrolled and nothing left over for tail_taps.
template <int kEights, bool kFour>
OMBRELITH_AVX2 inline __m128i pixel_sum_fixed(const std::uint8_t* p, const std::int32_t* v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i order = pair_order_256();
  __m256i acc8 = _mm256_setzero_si256();
  for (int e = 0; e < kEights; ++e) {
    __m256i eight = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * e)), order);
    acc8 = _mm256_add_epi32(acc8, _mm256_madd_epi16(_mm256_unpacklo_epi8(eight, zero),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * e))));
    acc8 =
        _mm256_add_epi32(acc8, _mm256_madd_epi16(_mm256_unpackhi_epi8(eight, zero),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * e + 8))));
  }
  if constexpr (kFour) {
    __m128i four = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32 * kEights)),
                                    _mm256_castsi256_si128(order));
    acc8 = _mm256_add_epi32(acc8,
                            _mm256_madd_epi16(_mm256_cvtepu8_epi16(four),
                                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16 * kEights))));
  }
  return _mm_add_epi32(_mm_set1_epi32(kHalf),
                       _mm_add_epi32(_mm256_castsi256_si128(acc8), _mm256_extracti128_si256(acc8, 1)));
}

template <int kEights, bool kFour>
OMBRELITH_AVX2 void horizontal_rows_fixed(const std::uint8_t* src, int in_w, int rows, const Kernel& k,
                                          const WideWeights& wide, int out_w, std::uint8_t* dst) {
  constexpr std::size_t kVectors = (kEights * 2 + (kFour ? 1 : 0)) * 8;
  const std::size_t in_stride = static_cast<std::size_t>(in_w) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * 4;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * in_stride;
    std::uint8_t* out = dst + y * out_stride;
    const std::int32_t* v = wide.values.data();
    int x = 0;
    for (; x + 1 < out_w; x += 2, v += 2 * kVectors) {
      const __m128i a = pixel_sum_fixed<kEights, kFour>(row + static_cast<std::size_t>(k.first[x]) * 4, v);
      const __m128i b =
          pixel_sum_fixed<kEights, kFour>(row + static_cast<std::size_t>(k.first[x + 1]) * 4, v + kVectors);
      store_two(out + 4 * x, a, b);
    }
    if (x < out_w)
      store_one(out + 4 * x, pixel_sum_fixed<kEights, kFour>(row + static_cast<std::size_t>(k.first[x]) * 4, v));
  }
}

OMBRELITH_AVX2 inline void vertical_block_avx2(const std::uint8_t* top, std::size_t row_bytes, const std::int16_t* w,
                                               int count, std::uint8_t* out) {
  // The SSE2 block's steps on both 128-bit lanes at once: every step stays within its lane, so
  // the bytes come out in order.
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc0 = _mm256_set1_epi32(kHalf), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (int j = 0; j < count; j += 2) {
    const std::uint8_t* r0 = top + static_cast<std::size_t>(j) * row_bytes;
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0));
    const bool pair = j + 1 < count;
    __m256i b = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + row_bytes)) : zero;
    std::int32_t weights;
    if (pair) {
      std::memcpy(&weights, w + j, 4);
    } else {
      weights = static_cast<std::uint16_t>(w[j]);
    }
    __m256i wv = _mm256_set1_epi32(weights);
    __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wv));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wv));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wv));
    acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wv));
  }
  __m256i low = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kWeightBits), _mm256_srai_epi32(acc1, kWeightBits));
  __m256i high = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kWeightBits), _mm256_srai_epi32(acc3, kWeightBits));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(low, high));
}

}  // namespace

OMBRELITH_SSE2 void horizontal_pass_sse2(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w,
                                         std::uint8_t* dst) {
  const std::size_t in_stride = static_cast<std::size_t>(in_w) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * 4;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * in_stride;
    std::uint8_t* out = dst + y * out_stride;
    int x = 0;
    for (; x + 1 < out_w; x += 2) {
      const std::int16_t* w = &k.weights[static_cast<std::size_t>(x) * k.count];
      __m128i a = pixel_sum_sse2(row + static_cast<std::size_t>(k.first[x]) * 4, w, k.count);
      __m128i b = pixel_sum_sse2(row + static_cast<std::size_t>(k.first[x + 1]) * 4, w + k.count, k.count);
      store_two(out + 4 * x, a, b);
    }
    if (x < out_w)
      store_one(out + 4 * x, pixel_sum_sse2(row + static_cast<std::size_t>(k.first[x]) * 4,
                                            &k.weights[static_cast<std::size_t>(x) * k.count], k.count));
  }
}

OMBRELITH_SSE2 void vertical_pass_sse2(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h,
                                       std::uint8_t* dst) {
  const std::size_t blocks = row_bytes & ~std::size_t{15};
  for (int y = 0; y < out_h; ++y) {
    const std::int16_t* w = &k.weights[static_cast<std::size_t>(y) * k.count];
    const std::uint8_t* top = src + static_cast<std::size_t>(k.first[y]) * row_bytes;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t i = 0; i < blocks; i += 16) vertical_block_sse2(top + i, row_bytes, w, k.count, out + i);
    vertical_bytes(top, row_bytes, w, k.count, blocks, out);
  }
}

OMBRELITH_AVX2 void horizontal_pass_avx2(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w,
                                         std::uint8_t* dst) {
  const WideWeights wide(k, out_w);
  if (k.count % 4 == 0) {
    switch (k.count) {
      case 8:
        return horizontal_rows_fixed<1, false>(src, in_w, rows, k, wide, out_w, dst);
      case 12:
        return horizontal_rows_fixed<1, true>(src, in_w, rows, k, wide, out_w, dst);
      case 16:
        return horizontal_rows_fixed<2, false>(src, in_w, rows, k, wide, out_w, dst);
      case 20:
        return horizontal_rows_fixed<2, true>(src, in_w, rows, k, wide, out_w, dst);
      case 24:
        return horizontal_rows_fixed<3, false>(src, in_w, rows, k, wide, out_w, dst);
      default:
        break;
    }
  }
  const std::size_t in_stride = static_cast<std::size_t>(in_w) * 4;
  const std::size_t out_stride = static_cast<std::size_t>(out_w) * 4;
  const std::size_t vectors = static_cast<std::size_t>(wide.per_pixel) * 8;
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * in_stride;
    std::uint8_t* out = dst + y * out_stride;
    for (int x = 0; x < out_w; x += 2) {
      const std::int16_t* w = &k.weights[static_cast<std::size_t>(x) * k.count];
      const std::int32_t* v = wide.values.data() + static_cast<std::size_t>(x) * vectors;
      const __m128i a = pixel_sum_avx2(row + static_cast<std::size_t>(k.first[x]) * 4, v, wide, w, k.count);
      if (x + 1 == out_w) {
        store_one(out + 4 * x, a);
        break;
      }
      const __m128i b =
          pixel_sum_avx2(row + static_cast<std::size_t>(k.first[x + 1]) * 4, v + vectors, wide, w + k.count, k.count);
      store_two(out + 4 * x, a, b);
    }
  }
}

OMBRELITH_AVX2 void vertical_pass_avx2(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h,
                                       std::uint8_t* dst) {
  const std::size_t wide = row_bytes & ~std::size_t{31};
  const std::size_t narrow = row_bytes & ~std::size_t{15};
  for (int y = 0; y < out_h; ++y) {
    const std::int16_t* w = &k.weights[static_cast<std::size_t>(y) * k.count];
    const std::uint8_t* top = src + static_cast<std::size_t>(k.first[y]) * row_bytes;
    std::uint8_t* out = dst + static_cast<std::size_t>(y) * row_bytes;
    for (std::size_t i = 0; i < wide; i += 32) vertical_block_avx2(top + i, row_bytes, w, k.count, out + i);
    if (wide < narrow) vertical_block_sse2(top + wide, row_bytes, w, k.count, out + wide);
    vertical_bytes(top, row_bytes, w, k.count, narrow, out);
  }
}

}  // namespace ombrelith::capture::scale_detail

#endif
