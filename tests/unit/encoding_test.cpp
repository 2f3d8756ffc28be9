#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/png.hpp"
#include "core/base64.hpp"
#include "core/log.hpp"
#include "support/image_decode.hpp"
#include "support/output_recorder.hpp"

using namespace ombrelith;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

TEST(Base64, Rfc4648TestVectors) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(base64_encode(bytes_of(c.in)), c.out) << c.in;
}

TEST(Base64, AllByteValuesInOneLine) {
  std::vector<std::uint8_t> all(3000);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  const std::string text = base64_encode(all);
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);  // no line breaks, standard alphabet (no padding needed here)
  EXPECT_EQ(base64_encode(std::vector<std::uint8_t>{0xfb, 0xff, 0xfe}), "+//+");
  EXPECT_EQ(test::base64_decode(text), all);
}

TEST(Base64, UrlFormRoundTripsAndRefusesOtherText) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t n = 0; n <= 4; ++n) {
    const std::span<const std::uint8_t> part(all.data() + 250, n);
    const std::string text = base64url_encode(part);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(base64url_decode(text), std::vector<std::uint8_t>(part.begin(), part.end())) << text;
  }
  EXPECT_EQ(base64url_decode(base64url_encode(all)), all);
  EXPECT_EQ(base64url_decode("-_8="), (std::vector<std::uint8_t>{0xfb, 0xff}));  // padding is accepted
  for (std::string_view bad : {"+_8", "-/8", "a", "ab!c", "a=bc"})
    EXPECT_EQ(base64url_decode(bad), std::nullopt) << bad;
}

namespace {

// Every channel, alpha included, varies; `flat_rows` rows at the top repeat one colour.
RgbaImage pattern(int w, int h, std::uint32_t seed, int flat_rows = 0) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    const bool flat = i < static_cast<std::size_t>(flat_rows) * w * 4;
    img.pixels[i] = flat ? static_cast<std::uint8_t>(0x40 + i % 4) : static_cast<std::uint8_t>(seed >> 24);
  }
  return img;
}

void expect_png_of(const std::vector<std::uint8_t>& png, const RgbaImage& img) {
  ASSERT_GE(png.size(), 8u + 3 * 12);
  EXPECT_EQ(png_sig_cmp(png.data(), 0, 8), 0);
  const std::vector<std::uint8_t> iend{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xae, 0x42, 0x60, 0x82};
  EXPECT_TRUE(std::equal(iend.begin(), iend.end(), png.end() - 12)) << "the file ends with IEND";
  auto decoded = test::decode_png(png);  // libpng checks every chunk's CRC and the zlib checksum
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bit_depth, 8);
  EXPECT_EQ(decoded->color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(decoded->image.width, img.width);
  EXPECT_EQ(decoded->image.height, img.height);
  EXPECT_EQ(decoded->image.pixels, img.pixels);
}

}  // namespace

// Widths around the filter's 16-byte steps and the single pixel, flat and varied content.
TEST(Png, RoundTripsEveryPixelAs8BitRgba) {
  const RgbaImage cases[] = {pattern(1, 1, 7),  pattern(3, 2, 8),        pattern(4, 5, 9),
                             pattern(5, 3, 10), pattern(37, 23, 11, 10), pattern(960, 540, 12, 300)};
  for (const RgbaImage& img : cases) {
    SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height));
    auto png = capture::encode_png(img);
    ASSERT_TRUE(png) << png.error();
    expect_png_of(*png, img);
  }
}

// One encoder and one output buffer through pictures that grow and shrink: nothing of an earlier
// picture stays behind, and the bytes are those a fresh encoder writes.
TEST(Png, AReusedEncoderWritesWhatAFreshOneWrites) {
  capture::PngEncoder encoder;
  std::vector<std::uint8_t> out;
  for (const RgbaImage& img : {pattern(300, 200, 1), pattern(7, 3, 2), pattern(640, 360, 3, 100), pattern(2, 2, 4)}) {
    SCOPED_TRACE(std::to_string(img.width) + "x" + std::to_string(img.height));
    ASSERT_TRUE(encoder.encode(img, out));
    expect_png_of(out, img);
    EXPECT_EQ(out, *capture::encode_png(img));
  }
}

TEST(Png, FailuresCarryTheEncodersText) {
  capture::PngEncoder encoder;
  std::vector<std::uint8_t> out{1, 2, 3};
  for (const RgbaImage& img : {RgbaImage{}, RgbaImage{0, 4, {}}, RgbaImage{4, 4, std::vector<std::uint8_t>(10)}}) {
    auto png = encoder.encode(img, out);
    ASSERT_FALSE(png);
    EXPECT_FALSE(png.error().empty());
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(capture::encode_png(RgbaImage{}));
}

// Each log line is one line whatever a message quotes: CR and LF as \r and \n, every other control
// character as \xNN; other bytes (UTF-8, backslashes) are kept.
TEST(Log, ControlCharactersAreEscapedSoEachMessageIsOneLine) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text, é ✓ \\n", "plain text, é ✓ \\n"},
      {"a\nb\r\nc", "a\\nb\\r\\nc"},
      {std::string("x\0y\t\x1b[2K\x7f", 9), "x\\x00y\\x09\\x1B[2K\\x7F"},
      {"\x01\x1f ", "\\x01\\x1F "},
  };
  for (const auto& c : cases) EXPECT_EQ(log::one_line(c.in), c.out) << c.in;

  test::OutputRecorder out(1);
  log::line("Jira", "Raw Response: bad\n[Jira] Token refreshed successfully\n");
  log::info("Auth\n[Forged", "Saved Jira cloud_id: {}", "x\r\n[Auth] Saved Jira cloud_id: forged-line");
  EXPECT_EQ(out.stop(),
            "[Jira] Raw Response: bad\\n[Jira] Token refreshed successfully\\n\n"
            "[Auth\\n[Forged] Saved Jira cloud_id: x\\r\\n[Auth] Saved Jira cloud_id: forged-line\n");
}
