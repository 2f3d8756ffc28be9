// Base64 through OpenSSL's block encoder, which writes one unbroken line.
#include "core/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace ombrelith {

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_encode(bytes, out);
  return out;
}

void base64_encode(std::span<const std::uint8_t> bytes, std::string& out) {
  out.resize(4 * ((bytes.size() + 2) / 3));
  // EVP_EncodeBlock takes an int length: feed it in whole 3-byte groups below INT_MAX.
  constexpr std::size_t kChunk = (INT_MAX / 4 / 3) * 3;
  std::size_t in = 0, written = 0;
  while (in < bytes.size()) {
    std::size_t n = std::min(kChunk, bytes.size() - in);
    written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()) + written,
                                                        bytes.data() + in, static_cast<int>(n)));
    in += n;
  }
  // Each call ends its text with a NUL: the next chunk overwrites it, and the last one lands on the
  // string's own terminator, which holds NUL already.
  out.resize(written);
}

}  // namespace ombrelith
