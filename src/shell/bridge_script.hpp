// The scripts injected at document start into the top frame of the embedded page.
//
// Commands travel as POST requests to the page's own address `kBridgePath`, answered by the
// shell's scheme handler. Each request carries the bridge key, a random value made per run that
// only the channel script knows: it runs in a script world of its own, in the top frame only, so
// no frame's own scripts (a subframe's above all), nor the page's, can read it or send commands
// except through it. The page's world gets `window.ombrelith`, which hands each call to the
// channel script and takes its answer back as events on the document (events, unlike a
// MessagePort, stay inside the web process):
//   invoke(name, args) -> Promise of the command's decoded JSON result, rejected with its message
//                         text
//   listen(event, callback) -> unsubscribe function; callback receives {event, payload}
//
// Every answer arrives as JSON text: {"ok": result} or {"error": "message"}, so that a message of
// any content (a NUL included) reaches the page whole.
#pragma once

#include <string>
#include <string_view>

namespace ombrelith::shell {

// The page-relative address commands are posted to, and the header that carries the key.
inline constexpr std::string_view kBridgePath = "/.bridge";
inline constexpr const char* kBridgeKeyHeader = "Ombrelith-Bridge-Key";

// The script world that holds the channel script and its key.
inline constexpr const char* kBridgeWorld = "ombrelith-bridge";

// The page's world: window.ombrelith.
extern const char* const kBridgeScript;

// The bridge's world: posts the page's calls with `key` and hands the answers back. `key` is
// URL-safe base64 (no character needs escaping in a JavaScript string).
std::string bridge_channel_script(std::string_view key);

}  // namespace ombrelith::shell
