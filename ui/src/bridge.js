// The page's only way to the back end: the `window.ombrelith` bridge that the
// shell injects at document start. Every command call and event subscription
// goes through here.

export const BRIDGE_MISSING =
  "Ombrelith back end not available: this page must run inside the Ombrelith Agent";

function bridge() {
  const b = typeof window !== "undefined" ? window.ombrelith : undefined;
  return b && typeof b.invoke === "function" ? b : null;
}

/**
 * Calls a back-end command. Resolves with the command's decoded JSON result and
 * rejects with its message string, unchanged.
 */
export function invoke(name, args = {}) {
  const b = bridge();
  if (!b) return Promise.reject(BRIDGE_MISSING);
  try {
    return Promise.resolve(b.invoke(name, args));
  } catch (err) {
    return Promise.reject(err instanceof Error ? err.message : err);
  }
}

/**
 * Subscribes to a back-end event. Returns whatever the shell returns (an
 * unsubscribe function where it offers one), or a no-op without the bridge.
 */
export function listen(event, callback) {
  const b = bridge();
  if (!b || typeof b.listen !== "function") {
    console.warn(`[Ombrelith] Cannot listen to "${event}": back end not available`);
    return () => {};
  }
  return b.listen(event, callback);
}
