// The custom URI scheme that serves the embedded page to the web view.
#pragma once

#include <webkit2/webkit2.h>

namespace ombrelith::shell {

// Registers "ombrelith" on `context` (secure and CORS-enabled, so module scripts load) and answers
// each request for ombrelith://app/<path> with the embedded file, decompressed in memory.
void register_asset_scheme(WebKitWebContext* context);

}  // namespace ombrelith::shell
