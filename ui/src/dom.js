// Small DOM helpers. Data always goes in as text nodes, never as markup.

export const byId = (id) => document.getElementById(id);

export function spinner() {
  const s = document.createElement("span");
  s.className = "loading";
  return s;
}

/** Replaces an element's content with a spinner followed by `label`. */
export function showBusy(el, label) {
  el.replaceChildren(spinner(), document.createTextNode(label));
}

/** Snapshot of an element's content, to put back later with restoreContent. */
export function saveContent(el) {
  return Array.from(el.childNodes, (n) => n.cloneNode(true));
}

export function restoreContent(el, saved) {
  el.replaceChildren(...saved.map((n) => n.cloneNode(true)));
}

/** Sets an element to `prefix` followed by `boldText` in bold, both as text. */
export function setTextWithBold(el, prefix, boldText) {
  const b = document.createElement("b");
  b.textContent = boldText;
  el.replaceChildren(document.createTextNode(prefix), b);
}

/** Creates an element with a class and optional text content. */
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
