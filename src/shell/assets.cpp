// Lookup and in-memory decompression of the embedded page files.
#include "shell/assets.hpp"

#include <brotli/decode.h>

namespace ombrelith::shell {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (std::size_t i = 0; i < generated::kAssetCount; ++i)
    if (generated::kAssets[i].path == path) return &generated::kAssets[i];
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t written = out.size();
  auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.compressed, &written,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size)
    return fail("embedded page file " + std::string(asset.path) + " is damaged");
  return out;
}

}  // namespace ombrelith::shell
