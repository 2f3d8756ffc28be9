// PNG encoding with libpng, written into memory.
//
// libpng reports errors by longjmp: the function that calls setjmp holds no C++ object with a
// destructor, and the callbacks let no exception through the C frames.
#include "capture/png.hpp"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <string>

namespace ombrelith::capture {

// The capture's settings, chosen by measurement (bench/capture_bench.cpp, png_table: 960x540 scaled
// from a busy and a desktop-like frame, medians pinned to one core, and instructions per encode
// counted with callgrind). libpng's defaults (zlib level 6, a per-row trial of all five filters)
// take about 66 ms busy, 3.7x the instructions of the choice below, for 0-5% fewer bytes. The Sub
// filter (each byte minus the same channel of the pixel to its left) turns flat runs into zero runs.
// With zlib's run-length strategy it gives 623 KB busy / 208 KB desktop in 12.3 / 6.3 ms, 1.15x
// Pillow's bytes; level 1 (the fastest match search) also finds the repeated glyphs and rows that
// run-length coding cannot: 545 KB / 189 KB (-12% / -9%, 1.00x / 1.06x Pillow's) in 16.1 / 7.3 ms.
// The bytes go into every model request and the scratch file, so level 1 it is. Levels 2-3, Up or
// Paeth, a larger hash, a smaller window or the all-filter trial cost more time for at most 2% fewer
// bytes. The file is an ordinary 8-bit RGBA PNG either way; only the deflate stream differs.
const PngSettings kPngCaptureSettings{1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB, std::nullopt, std::nullopt};

namespace {

struct Sink {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

void on_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  try {
    sink->error = message != nullptr ? message : "PNG encoding failed";
  } catch (...) {
  }
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  try {
    sink->bytes.insert(sink->bytes.end(), data, data + length);
  } catch (...) {
    png_error(png, "Out of memory");
  }
}

void on_flush(png_structp) {}

// The part that may longjmp. Returns whether the whole image was written.
bool write_image(png_structp png, png_infop info, const RgbaImage& image, const PngSettings& settings) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (settings.zlib_level) png_set_compression_level(png, *settings.zlib_level);
  if (settings.zlib_strategy) png_set_compression_strategy(png, *settings.zlib_strategy);
  if (settings.filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, *settings.filters);
  if (settings.window_bits) png_set_compression_window_bits(png, *settings.window_bits);
  if (settings.mem_level) png_set_compression_mem_level(png, *settings.mem_level);
  png_set_compression_buffer_size(png, 1 << 16);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  for (int y = 0; y < image.height; ++y) png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * stride);
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image, const PngSettings& settings) {
  if (image.width < 0 || image.height < 0 || image.pixels.size() < image.byte_size())
    return fail("Image buffer is smaller than its size needs");
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (png == nullptr) return fail("Could not create the PNG writer");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return fail("Could not create the PNG writer");
  }
  // A busy screen compresses to somewhat under half its raw size: one growth step at most, usually.
  sink.bytes.reserve(image.byte_size() / 2 + 1024);
  png_set_write_fn(png, &sink, on_write, on_flush);
  bool ok = write_image(png, info, image, settings);
  png_destroy_write_struct(&png, &info);
  if (!ok) return fail(sink.error.empty() ? std::string("PNG encoding failed") : sink.error);
  return std::move(sink.bytes);
}

}  // namespace ombrelith::capture
