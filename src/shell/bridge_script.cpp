// The page-side half of the command bridge.
#include "shell/bridge_script.hpp"

#include <string_view>

namespace ombrelith::shell {

// The two events the scripts exchange on the document, one per direction; each carries a text:
// the call's number, a space, and the JSON text. They must match below.
#define OMBRELITH_CALL_EVENT "ombrelith-bridge-call"
#define OMBRELITH_ANSWER_EVENT "ombrelith-bridge-answer"
// Must match kBridgeSendFunction.
#define OMBRELITH_SEND_FUNCTION "ombrelithBridgeSend"
static_assert(std::string_view(OMBRELITH_SEND_FUNCTION) == kBridgeSendFunction);

const char* const kBridgeScript = R"JS((() => {
  "use strict";
  if (window.ombrelith) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;
  const asText = (e) => (e instanceof Error ? e.message : String(e));
  // Kept from document start, before any script of the page could replace them.
  const dispatch = EventTarget.prototype.dispatchEvent.bind(document);
  const Call = CustomEvent;

  // Answers come back in the order the back end answers; each settles its own Promise.
  function settle(event) {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const space = detail.indexOf(" ");
    const id = Number(detail.slice(0, space));
    const entry = pending.get(id);
    if (space < 1 || !entry) return;
    pending.delete(id);
    let reply;
    try {
      reply = JSON.parse(detail.slice(space + 1));
    } catch (e) {
      entry.reject(asText(e));
      return;
    }
    if (reply !== null && typeof reply === "object" && Object.hasOwn(reply, "error")) entry.reject(String(reply.error));
    else entry.resolve(reply === null || typeof reply !== "object" ? undefined : reply.ok);
  }
  document.addEventListener(")JS" OMBRELITH_ANSWER_EVENT R"JS(", settle);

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
      dispatch(new Call(")JS" OMBRELITH_CALL_EVENT R"JS(", { detail: id + " " + text }));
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
  const answer = (id, text) =>
    document.dispatchEvent(new CustomEvent(")JS" OMBRELITH_ANSWER_EVENT R"JS(", { detail: id + " " + text }));
  const failed = (id, message) => answer(id, JSON.stringify({ error: message }));
  document.addEventListener(")JS" OMBRELITH_CALL_EVENT R"JS(", (event) => {
    const detail = event.detail;
    const space = typeof detail === "string" ? detail.indexOf(" ") : -1;
    if (space < 1) return;
    const id = detail.slice(0, space);
    // Set in this world by the bridge's web-process module; missing only when it did not load.
    const send = globalThis.)JS" OMBRELITH_SEND_FUNCTION R"JS(;
    if (typeof send !== "function") {
      failed(id, "the agent's page bridge did not load: commands cannot reach the agent");
      return;
    }
    // The shell answers with JSON text; a failure of the transport itself becomes an error reply.
    send(detail.slice(space + 1), (text, error) => (typeof text === "string" ? answer(id, text) : failed(id, String(error))));
  });
})();
)JS";

#undef OMBRELITH_CALL_EVENT
#undef OMBRELITH_ANSWER_EVENT
#undef OMBRELITH_SEND_FUNCTION

}  // namespace ombrelith::shell
