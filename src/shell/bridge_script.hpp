// The script injected at document start that gives the page `window.ombrelith`:
//   invoke(name, args) -> Promise of the command's decoded JSON result, rejected with its message text
//   listen(event, callback) -> unsubscribe function; callback receives {event, payload}
#pragma once

namespace ombrelith::shell {

// Name of the script message handler the bridge posts to.
inline constexpr const char* kBridgeHandler = "ombrelith";

extern const char* const kBridgeScript;

}  // namespace ombrelith::shell
