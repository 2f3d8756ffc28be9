#include <gtest/gtest.h>

#include <png.h>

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

TEST(Png, RoundTripsEveryPixelAs8BitRgba) {
  RgbaImage img{37, 23, std::vector<std::uint8_t>(37 * 23 * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 3));
  for (const capture::PngSettings& settings : {capture::kPngCaptureSettings, capture::kPngLibraryDefaults}) {
    auto png = capture::encode_png(img, settings);
    ASSERT_TRUE(png) << png.error();
    ASSERT_GE(png->size(), 8u);
    EXPECT_EQ(png_sig_cmp(png->data(), 0, 8), 0);
    auto decoded = test::decode_png(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->bit_depth, 8);
    EXPECT_EQ(decoded->color_type, PNG_COLOR_TYPE_RGB_ALPHA);
    EXPECT_EQ(decoded->image.width, 37);
    EXPECT_EQ(decoded->image.height, 23);
    EXPECT_EQ(decoded->image.pixels, img.pixels);
  }
}

TEST(Png, FailuresCarryTheEncodersText) {
  auto empty = capture::encode_png(RgbaImage{});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  auto short_buffer = capture::encode_png(RgbaImage{4, 4, std::vector<std::uint8_t>(10)});
  ASSERT_FALSE(short_buffer);
  EXPECT_FALSE(short_buffer.error().empty());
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
