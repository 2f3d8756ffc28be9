// Start-up session check, the two screens, browser and pasted-token sign-in,
// and sign-out.

import { invoke } from "./bridge.js";
import { byId, restoreContent, saveContent, showBusy, sleep } from "./dom.js";
import { capitalize, errorText } from "./lib/format.js";
import { restoreLinks } from "./links.js";
import { showMessage } from "./message.js";
import {
  checkServerStatus,
  hideSetup,
  isMonitoring,
  showCaptureInterval,
  showSetupStep,
  stopMonitoring,
} from "./monitoring.js";
import { state } from "./state.js";
import { flowFailure, POLL_INTERVAL_MS, POLL_MAX_CHECKS } from "./poll.js";
import { refreshTasks } from "./tasks.js";
import { loadTeams } from "./teams.js";
import { showToast } from "./toast.js";


const logError = (label) => (err) => console.error(label, err);

export function showLoginScreen() {
  byId("loginScreen").style.display = "block";
  byId("mainApp").style.display = "none";
}

export function showMainScreen() {
  byId("loginScreen").style.display = "none";
  byId("mainApp").style.display = "block";

  const user = state.currentUser;
  if (user) {
    byId("userName").textContent = user.display_name || "User";
    byId("userEmail").textContent = user.email || user.provider || "";
    // A user without a picture must not keep the previous user's.
    const avatar = byId("userAvatar");
    if (user.avatar_url) avatar.src = user.avatar_url;
    else avatar.removeAttribute("src");
    byId("loginBadge").textContent = capitalize(user.provider);
  }

  if (state.currentSession?.provider === "jira") {
    refreshTasks().catch(logError("[UI] Refresh tasks failed:"));
  }
  loadTeams().catch(logError("[Team] Could not load teams:"));
  restoreLinks().catch(logError("[Auth] Restoring links failed:"));
}

function setSession(session) {
  state.currentSession = session;
  state.currentUser = session?.user ?? null;
}

/** Shows the screen for `session` (the main screen, or sign-in for none); whether there is one. */
function showSessionScreen(session) {
  if (session) {
    setSession(session);
    showMainScreen();
    return true;
  }
  showLoginScreen();
  return false;
}

/** Looks for a stored session and shows the matching screen. */
export async function checkSession() {
  try {
    return showSessionScreen(await invoke("get_auth_session"));
  } catch (err) {
    console.log("[Auth] No session:", err);
  }
  return showSessionScreen(null);
}

export const SESSION_RETRY_MS = 2000;
export const SESSION_RETRY_MAX = 30;

/**
 * The session check at start-up. A store that cannot be read (busy, failing) is not "signed out":
 * the check is tried again every 2 s, up to 30 times, before the sign-in screen shows with the
 * reason. Resolves like checkSession.
 */
export async function checkSessionAtStart() {
  let lastError = null;
  try {
    for (let attempt = 1; attempt <= SESSION_RETRY_MAX; attempt++) {
      try {
        return showSessionScreen(await invoke("get_auth_session"));
      } catch (err) {
        lastError = err;
        console.error(`[Auth] Session check failed (attempt ${attempt}/${SESSION_RETRY_MAX}):`, err);
        if (attempt === SESSION_RETRY_MAX) break;
        showSetupStep(
          "Waiting for the local store...",
          `${errorText(err)} - trying again (${attempt}/${SESSION_RETRY_MAX})`,
          Math.round((attempt / SESSION_RETRY_MAX) * 100),
        );
        await sleep(SESSION_RETRY_MS);
      }
    }
  } finally {
    if (lastError !== null) hideSetup();
  }
  showLoginScreen();
  showMessage("Could not read the stored sign-in: " + errorText(lastError));
  return false;
}

/** What follows every sign-in. A failure of the interval tile skips the rest. */
export async function afterSignIn() {
  await showCaptureInterval();
  await checkServerStatus();
  if (state.currentSession?.provider === "jira") {
    refreshTasks().catch(logError("[UI] Refresh tasks failed:"));
  }
}

/** Browser sign-in with "google", "jira" or "linear". */
export async function handleLoginClick(provider) {
  const button = byId("login" + capitalize(provider));
  if (!button) return;
  const saved = saveContent(button);
  button.disabled = true;
  showBusy(button, " Connecting...");

  const restore = () => {
    button.disabled = false;
    restoreContent(button, saved);
  };

  try {
    await invoke("start_auth", { provider });
  } catch (err) {
    showMessage("Login failed: " + errorText(err));
    restore();
    return;
  }

  for (let n = 1; n <= POLL_MAX_CHECKS; n++) {
    await sleep(POLL_INTERVAL_MS);
    showBusy(button, ` Waiting for login... (${n}/${POLL_MAX_CHECKS})`);
    await checkSession();
    if (state.currentSession) {
      restore();
      try {
        await afterSignIn();
      } catch (err) {
        console.error("[Auth] After sign-in failed:", err);
      }
      return;
    }
    // A sign-in the store did not take will never show up: say why instead of waiting on.
    const failure = await flowFailure("signIn");
    if (failure) {
      console.error("[Auth] Sign-in not stored:", failure);
      restore();
      showMessage("Login failed: " + failure);
      return;
    }
  }
  restore();
  showToast("Login timeout - please try again", "error");
}

export function openManualLogin(event) {
  event?.preventDefault();
  byId("manualLoginParams").style.display = "block";
  byId("toggleManualLogin").style.display = "none";
  byId("loginProviders").style.display = "none";
  document.querySelector("#loginScreen h1").textContent = "Manual Code Login";
  document.querySelector("#loginScreen p").textContent = "Enter your access token directly";
}

export function closeManualLogin(event) {
  event?.preventDefault();
  byId("manualLoginParams").style.display = "none";
  byId("toggleManualLogin").style.display = "inline";
  byId("loginProviders").style.display = "flex";
  document.querySelector("#loginScreen h1").textContent = "Ombrelith Agent";
  document.querySelector("#loginScreen p").textContent = "Sign in to start tracking";
}

/** Sign-in with a pasted access token. */
export async function manualLogin() {
  const input = byId("manualCodeInput");
  const button = byId("manualLoginBtn");
  const code = input.value.trim();
  if (!code) {
    showToast("Please enter a valid code", "error");
    return;
  }
  button.disabled = true;
  button.textContent = "Verifying...";
  let session;
  try {
    session = await invoke("login_with_code", { code });
  } catch (err) {
    console.error("[Auth] Manual login failed:", err);
    showToast("Login Failed: " + errorText(err), "error");
    button.disabled = false;
    button.textContent = "Login with Code";
    return;
  }
  showToast("Login Successful");
  setSession(session);
  button.disabled = false;
  button.textContent = "Login with Code";
  showMainScreen();
  try {
    await afterSignIn();
  } catch (err) {
    console.error("[Auth] After sign-in failed:", err);
    showToast("Login Failed: " + errorText(err), "error");
  }
}

export async function signOut() {
  // Capturing belongs to the signed-in user: it stops before the session goes.
  if (isMonitoring()) await stopMonitoring();
  try {
    await invoke("logout");
  } catch (err) {
    console.error("Logout failed:", err);
    return;
  }
  setSession(null);
  byId("userAvatar").removeAttribute("src");
  showLoginScreen();
}
