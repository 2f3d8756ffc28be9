// The Lanczos-3 resampler's inner parts, shared by its instruction-set paths: the per-axis weight
// table and the two passes. Internal to the capture module (image_scale.hpp holds tables for reuse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ombrelith::capture::scale_detail {

inline constexpr int kWeightBits = 14;  // fixed-point weights: 1.0 is 1 << 14, and every weight fits 16 bits
inline constexpr std::int32_t kOne = 1 << kWeightBits;
inline constexpr std::int32_t kHalf = 1 << (kWeightBits - 1);

// The weights of one axis: for each output sample, `count` consecutive input samples from
// `first[i]` on. Every output has the same count (zeros pad the shorter windows), and each window
// lies inside the input, so the passes need no edge tests.
struct Kernel {
  int count = 0;
  std::vector<int> first;
  std::vector<std::int16_t> weights;  // out_size rows of `count`
};

// Horizontal: `rows` rows of `in_w` RGBA pixels into rows of `out_w`. Vertical: rows of
// `row_bytes` bytes into `out_h` rows. Every path computes, per output byte, the sum of weight
// times input byte plus one half, shifted down by kWeightBits and clamped to 0..255; 32-bit sums
// cannot overflow, so the order of the additions does not matter and all paths agree exactly.
using HorizontalPass = void (*)(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w,
                                std::uint8_t* dst);
using VerticalPass = void (*)(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h,
                              std::uint8_t* dst);

#if defined(__x86_64__) || defined(__i386__)
void horizontal_pass_sse2(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w, std::uint8_t* dst);
void vertical_pass_sse2(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h, std::uint8_t* dst);
void horizontal_pass_avx2(const std::uint8_t* src, int in_w, int rows, const Kernel& k, int out_w, std::uint8_t* dst);
void vertical_pass_avx2(const std::uint8_t* src, std::size_t row_bytes, const Kernel& k, int out_h, std::uint8_t* dst);
#endif

}  // namespace ombrelith::capture::scale_detail
