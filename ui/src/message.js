// Messages the user has to acknowledge, in the page's own dialog. A blocking alert() would stop
// every timer of the page (the capture cycle among them) for as long as it stays open; this dialog
// blocks nothing but clicks. Messages that arrive while one is open wait their turn.

import { byId } from "./dom.js";

const queue = [];
let wired = false;

function showNext() {
  const dialog = byId("messageDialog");
  if (!dialog || dialog.open || queue.length === 0) return;
  byId("messageText").textContent = queue.shift();
  byId("messageText").scrollTop = 0;
  dialog.showModal();
  byId("messageOkBtn").focus();
}

/** Shows `text` (line breaks kept, long text scrolls) with an OK button. */
export function showMessage(text) {
  const dialog = byId("messageDialog");
  if (!dialog) return;
  if (!wired) {
    wired = true;
    byId("messageOkBtn").addEventListener("click", () => dialog.close());
    dialog.addEventListener("close", showNext);
  }
  queue.push(String(text));
  showNext();
}
