#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "capture/image_scale.hpp"

using namespace ombrelith;
using capture::fit_size;
using capture::ImageSize;
using capture::scale_lanczos3;
using ombrelith::VectorUnit;

namespace {

RgbaImage flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  RgbaImage img{w, h, {}};
  img.pixels.reserve(img.byte_size());
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
  return img;
}

// A deterministic busy picture: every channel, alpha included, varies.
RgbaImage noise(int w, int h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  std::uint32_t s = 2463534242u;
  for (auto& b : img.pixels) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return img;
}

const std::uint8_t* at(const RgbaImage& img, int x, int y) {
  return &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
}

// The textbook resampler in double precision (horizontal then vertical, each pass rounded and
// clamped to bytes), to hold the fixed-point SIMD one against.
RgbaImage reference_lanczos3(const RgbaImage& src, int nw, int nh) {
  auto kernel = [](double x) {
    auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
    return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0.0;
  };
  auto pass = [&](const std::vector<std::uint8_t>& in, int in_len, int out_len, int lines, bool along_x,
                  int width_out) {
    const double scale = static_cast<double>(in_len) / out_len, fs = std::max(scale, 1.0), support = 3 * fs;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(along_x ? out_len * lines : width_out * out_len) * 4);
    for (int o = 0; o < out_len; ++o) {
      const double c = (o + 0.5) * scale;
      const int lo = std::max(0, static_cast<int>(std::floor(c - support + 0.5)));
      const int hi = std::min(in_len, static_cast<int>(std::floor(c + support + 0.5)));
      std::vector<double> w;
      double sum = 0;
      for (int i = lo; i < hi; ++i) sum += w.emplace_back(kernel((i + 0.5 - c) / fs));
      for (int line = 0; line < lines; ++line)
        for (int ch = 0; ch < 4; ++ch) {
          double v = 0;
          for (int i = lo; i < hi; ++i) {
            const std::size_t idx = along_x ? (static_cast<std::size_t>(line) * in_len + i) * 4 + ch
                                            : (static_cast<std::size_t>(i) * width_out + line) * 4 + ch;
            v += w[i - lo] / sum * in[idx];
          }
          const std::size_t o_idx = along_x ? (static_cast<std::size_t>(line) * out_len + o) * 4 + ch
                                            : (static_cast<std::size_t>(o) * width_out + line) * 4 + ch;
          out[o_idx] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return out;
  };
  auto rows = pass(src.pixels, src.width, nw, src.height, true, nw);
  return RgbaImage{nw, nh, pass(rows, src.height, nh, nw, false, nw)};
}

}  // namespace

TEST(FitSize, FitsWithin960By540KeepingTheAspectRatio) {
  struct Case {
    int w, h;
    ImageSize want;
  } cases[] = {
      {1920, 1080, {960, 540}}, {2560, 1440, {960, 540}}, {1920, 1200, {864, 540}},
      {1280, 1024, {675, 540}}, {640, 360, {960, 540}},   {960, 540, {960, 540}},
      {3840, 1080, {960, 270}}, {1080, 1920, {304, 540}},  // 303.75 rounds up
      {1366, 768, {960, 540}},  {100000, 1, {960, 1}},     // 0.0096 would round to 0: at least 1
      {1, 1, {540, 540}},       {0, 1080, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_size(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(ScaleLanczos3, FlatColourStaysExact) {
  struct Case {
    int w, h, nw, nh;
  } cases[] = {{1920, 1080, 960, 540}, {1280, 1024, 675, 540}, {640, 360, 960, 540}, {7, 5, 960, 540}, {3, 2, 1, 1}};
  for (const auto& c : cases) {
    const RgbaImage out = scale_lanczos3(flat(c.w, c.h, 12, 200, 77, 131), c.nw, c.nh);
    ASSERT_EQ(out.width, c.nw);
    ASSERT_EQ(out.height, c.nh);
    ASSERT_EQ(out.pixels.size(), out.byte_size());
    EXPECT_EQ(out.pixels, flat(c.nw, c.nh, 12, 200, 77, 131).pixels)
        << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh;
  }
}

TEST(ScaleLanczos3, EdgeStaysInPlaceWhenShrinkingAndGrowing) {
  // Black left of x = 100, white from there: half as wide puts the edge between output columns
  // 49 and 50, twice as wide between 199 and 200, symmetric about it.
  RgbaImage step = flat(200, 8, 0, 0, 0);
  for (int y = 0; y < step.height; ++y)
    for (int x = 100; x < 200; ++x) std::fill_n(&step.pixels[(static_cast<std::size_t>(y) * 200 + x) * 4], 3, 255);
  struct Case {
    int nw, edge;  // the first output column right of the edge
  } cases[] = {{100, 50}, {400, 200}};
  for (const auto& c : cases) {
    const RgbaImage out = scale_lanczos3(step, c.nw, 4);
    const double scale = 200.0 / c.nw;  // the kernel's reach, in output columns:
    const int reach = static_cast<int>(std::ceil(3 * std::max(scale, 1.0) / scale)) + 1;
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < c.edge - reach; ++x) EXPECT_EQ(at(out, x, y)[0], 0) << x;
      for (int x = c.edge + reach; x < c.nw; ++x) EXPECT_EQ(at(out, x, y)[0], 255) << x;
      EXPECT_LT(at(out, c.edge - 1, y)[0], 128);
      EXPECT_GE(at(out, c.edge, y)[0], 128);
      for (int d = 0; d < reach; ++d)  // mirror symmetry: v(edge - 1 - d) + v(edge + d) = 255
        EXPECT_NEAR(at(out, c.edge - 1 - d, y)[0] + at(out, c.edge + d, y)[0], 255, 1) << d;
      EXPECT_EQ(at(out, 0, y)[3], 255);
    }
  }
}

TEST(ScaleLanczos3, MatchesTheFloatingPointFilterWithinOneLevel) {
  const RgbaImage src = noise(67, 41);
  struct Case {
    int nw, nh;
  } cases[] = {{33, 20}, {25, 16}, {100, 61}, {67, 13}, {9, 41}, {130, 90}};
  for (const auto& c : cases) {
    const RgbaImage got = scale_lanczos3(src, c.nw, c.nh);
    const RgbaImage want = reference_lanczos3(src, c.nw, c.nh);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i)
      worst = std::max(worst, std::abs(got.pixels[i] - want.pixels[i]));
    EXPECT_LE(worst, 1) << c.nw << "x" << c.nh;
  }
}

// Every vector path gives the scalar reference's bytes exactly: shrinking and growing, odd sizes
// that leave partial vectors and single taps at the ends of rows and kernels, one side kept.
TEST(ScaleLanczos3, EveryVectorPathMatchesTheScalarReferenceByteForByte) {
  struct Case {
    int w, h, nw, nh;
  } cases[] = {
      {1920, 1080, 960, 540}, {1366, 768, 960, 540}, {67, 41, 33, 20}, {67, 41, 130, 90}, {101, 37, 17, 5},
      {3, 7, 11, 2},          {1, 1, 9, 9},          {257, 3, 1, 1},   {45, 31, 45, 13},  {45, 31, 19, 31},
      {9, 513, 7, 29},        {2560, 12, 960, 5},    {64, 9, 20, 3},   {96, 5, 24, 2},
  };
  for (const auto& c : cases) {
    const RgbaImage src = noise(c.w, c.h);
    const RgbaImage want = scale_lanczos3(src, c.nw, c.nh, VectorUnit::scalar);
    ASSERT_EQ(want.pixels.size(), static_cast<std::size_t>(c.nw) * c.nh * 4);
    for (VectorUnit unit : available_vector_units()) {
      const RgbaImage got = scale_lanczos3(src, c.nw, c.nh, unit);
      EXPECT_TRUE(got.pixels == want.pixels)
          << vector_unit_name(unit) << ": " << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh;
    }
  }
}

// A scaler kept across pictures (as the capture keeps it) reuses its weights only for the same
// sizes: through sizes that change one axis, both or neither, and back, every result equals a
// fresh scaling, and an invalid request in between leaves it empty without spoiling the next.
TEST(ScaleLanczos3, AKeptScalerGivesWhatAFreshOneGives) {
  struct Case {
    int w, h, nw, nh;
  } cases[] = {{200, 120, 96, 54}, {200, 120, 96, 54}, {200, 130, 96, 54}, {210, 130, 96, 54}, {210, 130, 50, 60},
               {50, 60, 50, 60},   {0, 0, 10, 10},     {210, 130, 96, 54}, {200, 120, 96, 54}};
  for (VectorUnit unit : available_vector_units()) {
    capture::Lanczos3Scaler scaler(unit);
    RgbaImage out;
    for (const auto& c : cases) {
      const RgbaImage src = c.w > 0 ? noise(c.w, c.h) : RgbaImage{};
      scaler.scale(src, c.nw, c.nh, out);
      const RgbaImage want = scale_lanczos3(src, c.nw, c.nh, VectorUnit::scalar);
      EXPECT_EQ(out.width, want.width);
      EXPECT_EQ(out.height, want.height);
      EXPECT_TRUE(out.pixels == want.pixels)
          << vector_unit_name(unit) << ": " << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh;
    }
  }
}

TEST(ScaleLanczos3, InvalidInputGivesAnEmptyImage) {
  EXPECT_TRUE(scale_lanczos3(RgbaImage{}, 10, 10).pixels.empty());
  EXPECT_TRUE(scale_lanczos3(flat(4, 4, 1, 2, 3), 0, 10).pixels.empty());
  RgbaImage short_buffer = flat(4, 4, 1, 2, 3);
  short_buffer.pixels.pop_back();
  EXPECT_TRUE(scale_lanczos3(short_buffer, 2, 2).pixels.empty());
}
