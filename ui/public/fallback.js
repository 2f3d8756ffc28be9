// Stand-in for the sign-in handlers until the page's module script takes over (it replaces them).
// A file of its own: the page's content policy runs no inline script or inline event handler.
console.log("[Ombrelith] Fallback script loaded");
window.handleLoginClick = function (provider) {
  console.log("[Ombrelith] Login clicked for:", provider);
  alert("Login clicked: " + provider + "\nIf you see this, the module script failed to load.");
};
for (const provider of ["google", "jira", "linear"]) {
  const button = document.getElementById("login" + provider[0].toUpperCase() + provider.slice(1));
  if (button) button.onclick = () => window.handleLoginClick(provider);
}
