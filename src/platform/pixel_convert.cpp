// BGRX to RGBA: a scalar reference and SSE2 and AVX2 paths, chosen at run time. Each pixel is one
// 32-bit word 0xXXRRGGBB in memory order B, G, R, X; the result is R, G, B, 255.
#include "platform/pixel_convert.hpp"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OMBRELITH_X86 1
#endif

namespace ombrelith::platform {
namespace {

inline std::uint32_t swap_red_blue(std::uint32_t p) {
  return ((p >> 16) & 0xffu) | (p & 0xff00u) | ((p & 0xffu) << 16) | 0xff000000u;
}

void row_scalar(const std::uint8_t* src, std::uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    std::uint32_t p;
    std::memcpy(&p, src + 4 * x, 4);
    const std::uint32_t q = swap_red_blue(p);
    std::memcpy(dst + 4 * x, &q, 4);
  }
}

#ifdef OMBRELITH_X86

// SSE2 has no byte shuffle: keep blue and red, swap the 16-bit halves of each word (which swaps
// them), then add green back and set alpha.
__attribute__((target("sse2"))) void row_sse2(const std::uint8_t* src, std::uint8_t* dst, int width) {
  const __m128i red_blue = _mm_set1_epi32(0x00ff00ff);
  const __m128i green = _mm_set1_epi32(0x0000ff00);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * x));
    __m128i rb = _mm_and_si128(p, red_blue);
    rb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(rb, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
    const __m128i q = _mm_or_si128(_mm_or_si128(rb, _mm_and_si128(p, green)), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * x), q);
  }
  row_scalar(src + 4 * x, dst + 4 * x, width - x);
}

// AVX2: one byte shuffle per eight pixels puts red, green and blue in place; alpha is or-ed in.
__attribute__((target("avx2"))) void row_avx2(const std::uint8_t* src, std::uint8_t* dst, int width) {
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1,  //
                                         2, 1, 0, -1, 6, 5, 4, -1, 10, 9, 8, -1, 14, 13, 12, -1);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x + 32),
                        _mm256_or_si256(_mm256_shuffle_epi8(b, order), alpha));
  }
  for (; x + 8 <= width; x += 8) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * x), _mm256_or_si256(_mm256_shuffle_epi8(a, order), alpha));
  }
  row_scalar(src + 4 * x, dst + 4 * x, width - x);
}

#endif

using RowFn = void (*)(const std::uint8_t*, std::uint8_t*, int);

RowFn row_function(VectorUnit unit) {
  switch (unit) {
#ifdef OMBRELITH_X86
    case VectorUnit::avx2:
      return row_avx2;
    case VectorUnit::sse2:
      return row_sse2;
#endif
    default:
      return row_scalar;
  }
}

}  // namespace

void bgrx_to_rgba(VectorUnit unit, const std::uint8_t* src, std::size_t src_stride, int width, int height,
                  std::uint8_t* dst) {
  if (width <= 0 || height <= 0) return;
  const RowFn row = row_function(unit);
  const std::size_t dst_stride = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y) row(src + y * src_stride, dst + y * dst_stride, width);
}

void bgrx_to_rgba(const std::uint8_t* src, std::size_t src_stride, int width, int height, std::uint8_t* dst) {
  bgrx_to_rgba(best_vector_unit(), src, src_stride, width, height, dst);
}

}  // namespace ombrelith::platform
