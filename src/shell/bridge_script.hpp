// The scripts injected at document start into the top frame of the embedded page.
//
// Commands travel as user messages from the bridge's web-process module (web_extension/) to the
// shell, which answers each with a reply. The module's one function, `kBridgeSendFunction`, exists
// only in the bridge's own script world and only in the top frame of the agent's page, where the
// channel script runs: no frame's own scripts (a subframe's above all), nor the page's, can reach
// it or send commands except through the channel. The page's world gets `window.ombrelith`, which
// hands each call to the channel script and takes its answer back as events on the document
// (events stay inside the web process):
//   invoke(name, args) -> Promise of the command's decoded JSON result, rejected with its message
//                         text
//   listen(event, callback) -> unsubscribe function; callback receives {event, payload}
//
// Every answer arrives as JSON text: {"ok": result} or {"error": "message"}, so that a message of
// any content (a NUL included) reaches the page whole.
#pragma once

namespace ombrelith::shell {

// The script world that holds the channel script and the module's function, and that function's
// name there: send(commandText, callback), where callback(answerText, null) or
// callback(null, errorText) takes the outcome.
inline constexpr const char* kBridgeWorld = "ombrelith-bridge";
inline constexpr const char* kBridgeSendFunction = "ombrelithBridgeSend";

// The user messages: a call carries the command's JSON text, its reply the answer's; both are
// GVariant strings.
inline constexpr const char* kBridgeCallMessage = "ombrelith.call";
inline constexpr const char* kBridgeAnswerMessage = "ombrelith.answer";

// Where the module lies: this folder next to the agent's executable, which holds nothing else (the
// web engine loads every module it finds there). The build puts it there.
inline constexpr const char* kBridgeExtensionFolder = "web-extensions";
inline constexpr const char* kBridgeExtensionFile = "libombrelith-bridge.so";

// The page's world: window.ombrelith.
extern const char* const kBridgeScript;

// The bridge's world: hands the page's calls to the module and the answers back.
extern const char* const kBridgeChannelScript;

}  // namespace ombrelith::shell
