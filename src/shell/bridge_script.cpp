// The page-side half of the command bridge.
#include "shell/bridge_script.hpp"

namespace ombrelith::shell {

// The tag both scripts use for the one message that carries the port; it must match below.
#define OMBRELITH_CHANNEL_TAG "ombrelith-bridge-channel"

const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window.ombrelith) return;
  const listeners = new Map();
  const pending = new Map();
  const waiting = [];
  let port = null;
  let nextId = 1;
  const asText = (e) => (e instanceof Error ? e.message : String(e));

  // Replies come back in the order the back end answers; each settles its own Promise.
  function settle(event) {
    const { id, text } = event.data || {};
    const entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (e) {
      entry.reject(asText(e));
      return;
    }
    if (reply !== null && typeof reply === "object" && Object.hasOwn(reply, "error")) entry.reject(String(reply.error));
    else entry.resolve(reply === null || typeof reply !== "object" ? undefined : reply.ok);
  }

  // The channel script posts its port to this window once, at document start. Only a message from
  // this very window counts: a frame posting to its parent has its own window as the source.
  function receivePort(event) {
    if (port || event.source !== window || event.data !== ")JS" OMBRELITH_CHANNEL_TAG
                                  R"JS(" || event.ports.length !== 1)
      return;
    event.stopImmediatePropagation();
    window.removeEventListener("message", receivePort, true);
    port = event.ports[0];
    port.onmessage = settle;
    for (const message of waiting.splice(0)) port.postMessage(message);
  }
  window.addEventListener("message", receivePort, true);

  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(asText(e));
    }
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const message = { id, text };
      if (port) port.postMessage(message);
      else waiting.push(message);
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

const char* const kBridgeChannelScript = R"JS((() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.ombrelith;  // kBridgeHandler
  if (!handler) return;
  const { port1, port2 } = new MessageChannel();
  port1.onmessage = (event) => {
    const { id, text } = event.data || {};
    const answer = (reply) => port1.postMessage({ id, text: reply });
    // The handler answers with JSON text; a failure of the transport itself becomes an error reply.
    handler.postMessage(String(text)).then(
      (reply) => answer(String(reply)),
      (e) => answer(JSON.stringify({ error: e instanceof Error ? e.message : String(e) })));
  };
  window.postMessage(")JS" OMBRELITH_CHANNEL_TAG R"JS(", "*", [port2]);
})();
)JS";

#undef OMBRELITH_CHANNEL_TAG

}  // namespace ombrelith::shell
