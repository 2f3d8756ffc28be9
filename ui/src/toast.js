// Toast notifications in the bottom-right stack.

import { byId } from "./dom.js";

/** Shows `message` as a toast of `kind` ("success" or "error") for `duration` ms. */
export function showToast(message, kind = "success", duration = 3000) {
  const container = byId("toastContainer");
  if (!container) return;
  const toast = document.createElement("div");
  toast.className = `toast ${kind}`;
  const icon = document.createElement("span");
  icon.className = "toast-icon";
  icon.textContent = kind === "success" ? "✓" : "✕";
  toast.append(icon, document.createTextNode(String(message)));
  container.appendChild(toast);
  setTimeout(() => {
    toast.style.animation = "fadeOut 0.3s ease-out forwards";
    setTimeout(() => toast.remove(), 300);
  }, duration);
}
