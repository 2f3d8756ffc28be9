#include "support/image_decode.hpp"

#include <openssl/evp.h>
#include <png.h>

#include <cstring>

namespace ombrelith::test {

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  int n =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);  // EVP_DecodeBlock counts padding as zero bytes
  return out;
}

std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes) {
  // The stored format, from the header through the full API (the simplified one hides it).
  DecodedPng decoded;
  {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Reader {
      const std::vector<std::uint8_t>* bytes;
      std::size_t at;
    } reader{&bytes, 0};
    if (setjmp(png_jmpbuf(png))) {
      png_destroy_read_struct(&png, &info, nullptr);
      return std::nullopt;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
      auto* r = static_cast<Reader*>(png_get_io_ptr(p));
      if (r->at + n > r->bytes->size()) png_error(p, "short PNG");
      std::memcpy(out, r->bytes->data() + r->at, n);
      r->at += n;
    });
    png_read_info(png, info);
    decoded.bit_depth = png_get_bit_depth(png, info);
    decoded.color_type = png_get_color_type(png, info);
    png_destroy_read_struct(&png, &info, nullptr);
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  decoded.image.width = static_cast<int>(image.width);
  decoded.image.height = static_cast<int>(image.height);
  decoded.image.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.image.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

}  // namespace ombrelith::test
