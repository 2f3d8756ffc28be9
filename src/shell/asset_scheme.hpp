// The custom URI scheme that serves the embedded page to the web view, and the page's command
// requests to the bridge.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

namespace ombrelith::shell {

// Receives each request for the page's bridge address, on the GTK thread; it must finish it.
using BridgeRequests = std::function<void(WebKitURISchemeRequest*)>;

// Registers "ombrelith" on `context` (secure and CORS-enabled, so module scripts load) and answers
// each request for ombrelith://app/<path> with the embedded file, decompressed in memory; requests
// for the bridge's address go to `bridge`.
void register_asset_scheme(WebKitWebContext* context, BridgeRequests bridge);

// Finishes `request` with `body` as the whole answer, with `status`, `content_type`, nosniff and
// `headers` (name, value). GTK thread only.
void answer_request(WebKitURISchemeRequest* request, guint status, std::string body, const char* content_type,
                    std::initializer_list<std::pair<const char*, const char*>> headers = {});

}  // namespace ombrelith::shell
