// The page's files, embedded in the executable compressed with Brotli and keyed by their path
// ("/index.html", "/assets/index-<hash>.js"). The table is generated at build time from the page's
// build output.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ombrelith::shell {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  const unsigned char* compressed;
  std::size_t compressed_size;
  std::size_t size;  // once decompressed
};

namespace generated {
extern const EmbeddedAsset kAssets[];
extern const std::size_t kAssetCount;
}  // namespace generated

// The asset of `path` ("/" stands for "/index.html"); nullptr when there is none.
const EmbeddedAsset* find_asset(std::string_view path);

// The asset's bytes, decompressed in memory.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace ombrelith::shell
