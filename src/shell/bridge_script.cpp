// The page-side half of the command bridge.
#include "shell/bridge_script.hpp"

namespace ombrelith::shell {

const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window.ombrelith) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ombrelith;
  const listeners = new Map();
  const asText = (e) => (e instanceof Error ? e.message : String(e));

  function invoke(name, args) {
    if (!channel) return Promise.reject("The Ombrelith bridge is not available in this frame");
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    // Both handlers settle in the same number of steps, so replies keep their arrival order.
    return channel.postMessage(message).then(
      (text) => JSON.parse(text),
      (e) => {
        throw asText(e);
      });
  }

  function listen(event, callback) {
    if (typeof callback !== "function") throw new TypeError("listen needs a callback function");
    const key = String(event);
    if (!listeners.has(key)) listeners.set(key, new Set());
    listeners.get(key).add(callback);
    return () => {
      const set = listeners.get(key);
      if (set) set.delete(callback);
    };
  }

  function emit(event, payloadText) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error("[Ombrelith] Undecodable event payload for", event, e);
      return;
    }
    for (const callback of [...set]) {
      try {
        callback({ event, payload });
      } catch (e) {
        console.error("[Ombrelith] Event listener failed:", e);
      }
    }
  }

  Object.defineProperty(window, "ombrelith", {
    value: Object.freeze({ invoke, listen, _emit: emit }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

}  // namespace ombrelith::shell
