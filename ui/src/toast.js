// Toast notifications in the bottom-right stack. A success toast leaves after its time; an error
// toast stays until the user closes it, since a failure's text (a server's log tail, a sign-in
// refusal) often takes longer to read than any fixed time allows.

import { byId } from "./dom.js";

const FADE_MS = 300;

// The error toasts showing, by text: the same failure again brings its toast forward instead of
// stacking a copy.
const openErrors = new Map();

function fadeOut(toast) {
  if (toast.dataset.leaving) return;
  toast.dataset.leaving = "1";
  toast.style.animation = `fadeOut ${FADE_MS / 1000}s ease-out forwards`;
  setTimeout(() => toast.remove(), FADE_MS);
}

function closeButton(onClose) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "toast-close";
  button.title = "Close";
  button.setAttribute("aria-label", "Close");
  button.addEventListener("click", onClose);
  return button;
}

/**
 * Shows `message` as a toast of `kind` ("success" or "error"). A success toast leaves after
 * `duration` ms; an error toast has a close button and stays until it is pressed.
 */
export function showToast(message, kind = "success", duration = 3000) {
  const container = byId("toastContainer");
  if (!container) return;
  const text = String(message);
  const lasting = kind === "error";
  const shown = lasting ? openErrors.get(text) : undefined;
  if (shown) {
    container.appendChild(shown); // the newest is at the bottom
    return;
  }

  const toast = document.createElement("div");
  toast.className = `toast ${kind}`;
  const icon = document.createElement("span");
  icon.className = "toast-icon";
  icon.textContent = kind === "success" ? "✓" : "✕";
  const body = document.createElement("span");
  body.className = "toast-text";
  body.textContent = text;
  toast.append(icon, body);

  if (lasting) {
    toast.setAttribute("role", "alert");
    openErrors.set(text, toast);
    toast.appendChild(
      closeButton(() => {
        openErrors.delete(text);
        fadeOut(toast);
      }),
    );
  } else {
    toast.setAttribute("role", "status");
    setTimeout(() => fadeOut(toast), duration);
  }
  container.appendChild(toast);
}
