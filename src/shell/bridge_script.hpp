// The scripts injected at document start into the top frame of the embedded page.
//
// The command handler lives in a script world of its own, where only the channel script runs, so
// no frame's own scripts (a subframe's above all) can reach it. The page's world gets
// `window.ombrelith`, which talks to the channel script over a MessagePort the channel hands to
// the top window once:
//   invoke(name, args) -> Promise of the command's decoded JSON result, rejected with its message text
//   listen(event, callback) -> unsubscribe function; callback receives {event, payload}
//
// Every answer arrives as JSON text: {"ok": result} or {"error": "message"}, so that a message of
// any content (a NUL included) reaches the page whole.
#pragma once

namespace ombrelith::shell {

// Name of the script message handler the channel script posts to.
inline constexpr const char* kBridgeHandler = "ombrelith";

// The script world that holds the handler and the channel script.
inline constexpr const char* kBridgeWorld = "ombrelith-bridge";

// The page's world: window.ombrelith.
extern const char* const kBridgeScript;

// The bridge's world: relays the page's messages to the handler and the answers back.
extern const char* const kBridgeChannelScript;

}  // namespace ombrelith::shell
