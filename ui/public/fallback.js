// Stand-in for the sign-in handlers until the page's module script takes over (it replaces them).
// A file of its own: the page's content policy runs no inline script or inline event handler.
console.log("[Ombrelith] Fallback script loaded");
window.handleLoginClick = function (provider) {
  console.log("[Ombrelith] Login clicked for:", provider);
  const text = "Login clicked: " + provider + "\nIf you see this, the module script failed to load.";
  // The page's own message dialog (an alert would stop every timer of the page while open).
  const dialog = document.getElementById("messageDialog");
  const message = document.getElementById("messageText");
  const ok = document.getElementById("messageOkBtn");
  if (!dialog || !message || !ok || typeof dialog.showModal !== "function") return;
  message.textContent = text;
  ok.onclick = () => dialog.close();
  if (!dialog.open) dialog.showModal();
};
for (const provider of ["google", "jira", "linear"]) {
  const button = document.getElementById("login" + provider[0].toUpperCase() + provider.slice(1));
  if (button) button.onclick = () => window.handleLoginClick(provider);
}
