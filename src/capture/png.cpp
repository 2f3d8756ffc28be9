// PNG encoding: the signature and the IHDR, IDAT and IEND chunks written here around one zlib
// stream that libdeflate compresses in a single call over the whole filtered picture.
//
// The choice was measured (bench/capture_bench.cpp, png_table: 960x540 pictures scaled from a busy
// and a desktop-like frame, medians of interleaved repetitions on a shared, noisy machine):
//
//   libpng's defaults (zlib 6, all five filters tried per row)   545.7 / 180.1 KB   68-73 / 24-33 ms
//   libpng, zlib level 1, Sub filter                             545.3 / 189.3 KB   17-25 /  8-11 ms
//   libdeflate level 2 over Sub-filtered rows (this encoder)     520.6 / 178.2 KB   13-16 /  6-8 ms
//
// The Sub filter (each byte minus the same channel of the pixel to its left) turns flat runs into
// zero runs; libdeflate's match search and block splitting then come within a few percent of, or
// under, the size of libpng's defaults in less time than zlib's fastest level. Its level 1 gives
// 1% more bytes, faster on the busy frame and no faster on the desktop one; levels 4-6 save 1-2%
// for up to twice the time. The file is an ordinary 8-bit RGBA PNG that any decoder reads back to
// the same pixels.
#include "capture/png.hpp"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrelith::capture {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::size_t kIhdrSize = 13;
constexpr std::uint8_t kFilterSub = 1;
constexpr std::size_t kMaxChunkData = std::numeric_limits<std::int32_t>::max();  // 2^31 - 1

void put_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// Fills in the length, type and CRC of the chunk at `chunk` whose `size` data bytes are in place.
void seal_chunk(std::uint8_t* chunk, std::string_view type, std::size_t size) {
  put_u32(chunk, static_cast<std::uint32_t>(size));
  std::memcpy(chunk + 4, type.data(), 4);
  put_u32(chunk + 8 + size, libdeflate_crc32(0, chunk + 4, 4 + size));
}

// One row as the Sub filter stores it: the filter type, the first pixel as is, then each byte minus
// the byte four before it (the same channel of the pixel to the left), modulo 256.
void sub_filter_row(const std::uint8_t* in, std::size_t row_bytes, std::uint8_t* out) {
  *out++ = kFilterSub;
  const std::size_t head = row_bytes < 4 ? row_bytes : 4;
  std::memcpy(out, in, head);
  std::size_t i = head;
#if defined(__SSE2__)
  for (; i + 16 <= row_bytes; i += 16) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i - 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(now, left));
  }
#endif
  for (; i < row_bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] - in[i - 4]);
}

}  // namespace

PngEncoder::PngEncoder(int level) : level_(level) {}

PngEncoder::~PngEncoder() { libdeflate_free_compressor(compressor_); }

Result<void> PngEncoder::encode(const RgbaImage& image, std::vector<std::uint8_t>& out) {
  out.clear();
  if (image.width <= 0 || image.height <= 0) return fail("Image has no pixels to encode");
  if (image.pixels.size() < image.byte_size()) return fail("Image buffer is smaller than its size needs");
  if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(level_);
  if (compressor_ == nullptr) return fail("Could not create the PNG compressor");

  const std::size_t row_bytes = static_cast<std::size_t>(image.width) * 4;
  const std::size_t height = static_cast<std::size_t>(image.height);
  filtered_.resize((row_bytes + 1) * height);
  for (std::size_t y = 0; y < height; ++y)
    sub_filter_row(image.pixels.data() + y * row_bytes, row_bytes, filtered_.data() + y * (row_bytes + 1));

  const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, filtered_.size());
  if (bound > kMaxChunkData) return fail("Image is too large to encode as PNG");
  const std::size_t ihdr_at = kSignature.size();
  const std::size_t idat_at = ihdr_at + kChunkOverhead + kIhdrSize;
  out.resize(idat_at + kChunkOverhead + bound + kChunkOverhead);
  std::uint8_t* p = out.data();
  std::memcpy(p, kSignature.data(), kSignature.size());

  std::uint8_t* ihdr = p + ihdr_at + 8;
  put_u32(ihdr, static_cast<std::uint32_t>(image.width));
  put_u32(ihdr + 4, static_cast<std::uint32_t>(image.height));
  ihdr[8] = 8;   // bits per channel
  ihdr[9] = 6;   // colour type: RGB with alpha
  ihdr[10] = 0;  // compression: deflate
  ihdr[11] = 0;  // filter method: the five adaptive filters
  ihdr[12] = 0;  // no interlacing
  seal_chunk(p + ihdr_at, "IHDR", kIhdrSize);

  const std::size_t compressed =
      libdeflate_zlib_compress(compressor_, filtered_.data(), filtered_.size(), p + idat_at + 8, bound);
  if (compressed == 0) {
    out.clear();
    return fail("PNG compression failed");
  }
  seal_chunk(p + idat_at, "IDAT", compressed);

  const std::size_t iend_at = idat_at + kChunkOverhead + compressed;
  seal_chunk(p + iend_at, "IEND", 0);
  out.resize(iend_at + kChunkOverhead);
  return {};
}

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  PngEncoder encoder;
  std::vector<std::uint8_t> out;
  if (auto ok = encoder.encode(image, out); !ok) return fail(std::move(ok.error()));
  return out;
}

}  // namespace ombrelith::capture
