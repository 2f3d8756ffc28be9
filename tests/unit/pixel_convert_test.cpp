#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/vector_unit.hpp"
#include "platform/pixel_convert.hpp"

using namespace ombrelith;

namespace {

// Rows of `width` BGRX pixels with `pad` bytes after each row; every byte varies, the unused one too.
std::vector<std::uint8_t> bgrx_rows(int width, int height, int pad) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width * 4 + pad) * height);
  std::uint32_t s = 88172645u;
  for (auto& b : bytes) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    b = static_cast<std::uint8_t>(s);
  }
  return bytes;
}

}  // namespace

TEST(BgrxToRgba, SwapsRedAndBlueAndSetsAlpha) {
  const std::vector<std::uint8_t> src = {
      0x10, 0x20, 0x30, 0x00,  // blue, green, red, unused
      0xff, 0x00, 0x7f, 0x9a,
  };
  for (VectorUnit unit : available_vector_units()) {
    std::vector<std::uint8_t> out(8);
    platform::bgrx_to_rgba(unit, src.data(), src.size(), 2, 1, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0x30, 0x20, 0x10, 0xff, 0x7f, 0x00, 0xff, 0xff}))
        << vector_unit_name(unit);
  }
}

// Every vector path writes the scalar reference's bytes, for widths around each vector's step and
// padded source rows, and nothing past the last row.
TEST(BgrxToRgba, EveryVectorPathMatchesTheScalarReference) {
  struct Case {
    int width, height, pad;
  } cases[] = {{1, 1, 0},  {3, 2, 4},  {4, 3, 0},  {7, 5, 12},  {8, 2, 0},    {15, 3, 8},
               {16, 2, 0}, {17, 3, 4}, {31, 2, 0}, {33, 3, 60}, {1920, 2, 0}, {1366, 3, 8}};
  for (const auto& c : cases) {
    const auto src = bgrx_rows(c.width, c.height, c.pad);
    const std::size_t stride = static_cast<std::size_t>(c.width) * 4 + c.pad;
    const std::size_t size = static_cast<std::size_t>(c.width) * c.height * 4;
    std::vector<std::uint8_t> want(size + 16, 0xee);
    platform::bgrx_to_rgba(VectorUnit::scalar, src.data(), stride, c.width, c.height, want.data());
    for (VectorUnit unit : available_vector_units()) {
      std::vector<std::uint8_t> got(size + 16, 0xee);
      platform::bgrx_to_rgba(unit, src.data(), stride, c.width, c.height, got.data());
      EXPECT_TRUE(got == want) << vector_unit_name(unit) << " " << c.width << "x" << c.height << " pad " << c.pad;
    }
    // The reference itself, pixel by pixel.
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const std::uint8_t* p = &src[y * stride + x * 4];
        const std::uint8_t* q = &want[(static_cast<std::size_t>(y) * c.width + x) * 4];
        ASSERT_EQ(q[0], p[2]);
        ASSERT_EQ(q[1], p[1]);
        ASSERT_EQ(q[2], p[0]);
        ASSERT_EQ(q[3], 0xff);
      }
    EXPECT_EQ(want[size], 0xee);
  }
}
