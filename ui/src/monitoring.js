// Monitoring: Start/Stop of the local model server with the setup overlay and
// health wait, the capture cycle at the agent's capture interval, the notice of
// captures not stored, the status light, the interval tile and the Test Report
// button.

import { invoke } from "./bridge.js";
import { byId, restoreContent, saveContent, showBusy } from "./dom.js";
import { addFeedItem } from "./feed.js";
import { configuredInterval, intervalLabel, timerPeriod } from "./lib/capture-interval.js";
import { noteUnsavedCapture, unsavedDetail } from "./lib/capture-notice.js";
import { errorText, firstChars } from "./lib/format.js";
import { captureSelection } from "./lib/task-groups.js";
import { showMessage } from "./message.js";
import { displayName } from "./state.js";
import { showToast } from "./toast.js";

export const STATUS_POLL_MS = 30000;
export const HEALTH_CHECK_PAUSE_MS = 1000;
export const HEALTH_CHECK_MAX = 900;

const SUCCESS_GREEN = "hsl(142.1 76.2% 36.3%)";

let captureTimer = null;
// The period captureTimer runs at, in milliseconds.
let capturePeriod = null;
let captureBusy = false;
let reportsSent = 0;
// Raised whenever capturing stops: a cycle begun before then stores nothing of what it captured.
let captureEpoch = 0;

const agentLog = (message) => console.log("[Agent] " + message);

/** Shows the capture interval from the agent's settings and returns it. Failures go to the caller. */
export async function showCaptureInterval() {
  const ms = configuredInterval(await invoke("get_config"));
  byId("statInterval").textContent = intervalLabel(ms);
  return ms;
}

/** (Re)starts the periodic capture at the given interval, replacing a timer already running. */
function armCaptureTimer(intervalMs) {
  if (captureTimer !== null) clearInterval(captureTimer);
  capturePeriod = timerPeriod(intervalMs);
  captureTimer = setInterval(runCaptureCycle, capturePeriod);
  agentLog(`Capturing every ${capturePeriod / 1000} s`);
}

/** While capturing, follows a changed capture interval: the timer is started again at the new one. */
async function followCaptureInterval() {
  if (captureTimer === null) return;
  let intervalMs;
  try {
    intervalMs = await showCaptureInterval();
  } catch (err) {
    console.error("[Status] Reading the capture interval failed:", err);
    return;
  }
  // Stopped meanwhile, or already at that period.
  if (captureTimer === null || timerPeriod(intervalMs) === capturePeriod) return;
  armCaptureTimer(intervalMs);
}

/** Sets the status light from the model server's health. */
export async function checkServerStatus() {
  try {
    const status = await invoke("check_ollama");
    const dot = byId("ollamaDot");
    const text = byId("ollamaStatus");
    if (status?.online === true) {
      dot.className = "status-dot active";
      text.textContent = "Local Server Ready";
    } else {
      dot.className = "status-dot";
      text.textContent = "Server Offline";
    }
  } catch (err) {
    console.error("[Status] Server check failed:", err);
  }
}

/** The status poll; while capturing it also picks up a change of the capture interval. */
export function startStatusPoll() {
  return setInterval(() => {
    checkServerStatus();
    followCaptureInterval();
  }, STATUS_POLL_MS);
}

export function showSetupStep(status, subtext, percent) {
  byId("setupOverlay").style.display = "flex";
  byId("setupStatus").textContent = status;
  byId("setupSubtext").textContent = subtext;
  byId("setupProgress").style.width = `${percent}%`;
}

export function hideSetup() {
  byId("setupOverlay").style.display = "none";
  byId("setupCancelBtn").style.display = "none";
}

// The health wait of the Start under way, which Cancel ends; null when none runs.
let healthWait = null;

class StartCancelled extends Error {}

/** Waits until the model server answers its health check; ends early when it has died or on Cancel. */
async function waitForHealth() {
  const wait = { cancelled: false, wake: () => {} };
  healthWait = wait;
  const pause = () =>
    new Promise((resolve) => {
      const timer = setTimeout(resolve, HEALTH_CHECK_PAUSE_MS);
      wait.wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  try {
    for (let n = 0; n < HEALTH_CHECK_MAX; n++) {
      await pause();
      if (wait.cancelled) throw new StartCancelled();
      const status = await invoke("check_ollama");
      if (wait.cancelled) throw new StartCancelled();
      if (status?.online === true) return;
      // The server the agent started has ended: it will never answer.
      if (status?.exited === true) throw new Error(errorText(status.error ?? "llama-server exited"));
    }
    throw new Error("Server started but did not respond to health check");
  } finally {
    if (healthWait === wait) healthWait = null;
  }
}

/** Cancel on the setup overlay: stops waiting for the server's health. */
export function cancelStart() {
  if (healthWait) {
    healthWait.cancelled = true;
    healthWait.wake();
  }
}

/** Start button: starts the model server, waits for its health and begins capturing. */
export async function startMonitoring() {
  const button = byId("startBtn");
  button.disabled = true;
  const saved = saveContent(button);
  showBusy(button, " Starting Local Server...");
  try {
    showSetupStep("Starting Qwen3-VL-1B...", "Preparing local server (first run downloads model)...", 20);
    const result = await invoke("start_server");
    console.log("Server Start Result:", result);
    const status = result?.status;
    if (status === "started" || status === "already_running") {
      showSetupStep("Verifying Server...", "Waiting for health check...", 60);
      byId("setupCancelBtn").style.display = "";
      await waitForHealth();
    } else {
      throw new Error("Unexpected server status: " + JSON.stringify(result));
    }
    // Read before the capture starts: nothing may come between the first cycle and the timer.
    let intervalMs;
    try {
      intervalMs = await showCaptureInterval();
    } catch (err) {
      console.error("[Status] Reading the capture interval failed:", err);
      intervalMs = configuredInterval(null);
    }

    hideSetup();
    showToast("Local AI Server Ready");
    const stat = byId("statStatus");
    stat.textContent = "On";
    stat.style.color = SUCCESS_GREEN;
    runCaptureCycle();
    armCaptureTimer(intervalMs);
    restoreContent(button, saved);
    await checkServerStatus();
  } catch (err) {
    hideSetup();
    if (err instanceof StartCancelled) {
      console.log("Start cancelled while waiting for the server's health check");
      showToast("Start cancelled", "error");
    } else {
      console.error("Start Failed:", err);
      showToast("Error: " + errorText(err), "error");
    }
    restoreContent(button, saved);
  } finally {
    button.disabled = false;
  }
}

/** Whether the periodic capture runs. */
export function isMonitoring() {
  return captureTimer !== null;
}

/** Ends the periodic capture and drops what a cycle in flight captured; the server keeps running. */
export function haltCapture() {
  captureEpoch += 1;
  const stat = byId("statStatus");
  stat.textContent = "Off";
  stat.style.color = "";
  if (captureTimer !== null) {
    clearInterval(captureTimer);
    captureTimer = null;
    capturePeriod = null;
  }
}

/** Stop button: ends the periodic capture and stops the model server. */
export async function stopMonitoring() {
  haltCapture();
  try {
    await invoke("stop_server");
    showToast("Server Stopped");
  } catch (err) {
    console.error("Failed to stop server:", err);
  }
}

// The notice of captures not stored, or null while the last capture was stored.
let unsaved = null;

/** Shows (or updates) the lasting notice that a capture was not stored, and why. */
function showUnsavedCapture(saving, reason) {
  unsaved = noteUnsavedCapture(unsaved, { saving, reason, at: new Date() });
  byId("captureNoticeTitle").textContent = unsaved.title;
  byId("captureNoticeReason").textContent = unsaved.reason;
  byId("captureNoticeDetail").textContent = unsavedDetail(unsaved, unsaved.since.toLocaleTimeString());
  byId("captureNotice").style.display = "block";
}

/** A report was stored: the notice goes. */
function clearUnsavedCapture() {
  unsaved = null;
  byId("captureNotice").style.display = "none";
}

/** One capture: snapshot, save, feed item, counter and toast. Never overlaps itself. */
export async function runCaptureCycle() {
  if (captureBusy) {
    console.log("[Sync] Already syncing, skipping this cycle");
    return;
  }
  captureBusy = true;
  const epoch = captureEpoch;
  const captureBtn = byId("captureBtn");
  captureBtn.textContent = "🔄 Syncing...";
  // Which step a failure comes from: the capture, the store, or what follows a stored report.
  let step = "capture";
  try {
    agentLog("Taking Context Snapshot (background)...");
    const select = byId("jiraSelect");
    const chosen = select.selectedIndex >= 0 ? select.options[select.selectedIndex] : null;
    const { task, ticket } = captureSelection(select.value, chosen?.text, byId("manualTask").value);

    const snapshot = await invoke("capture_context_snapshot", { userTask: task, jiraTicket: ticket });
    const description = typeof snapshot?.description === "string" ? snapshot.description : "";
    const category = typeof snapshot?.category === "string" ? snapshot.category : "";
    agentLog("Snapshot ready: " + firstChars(description, 50) + "...");
    if (epoch !== captureEpoch) {
      agentLog("Capturing stopped meanwhile: snapshot dropped");
      return;
    }

    step = "save";
    await invoke("save_activity", { description, activityType: category, jiraTicket: ticket });
    step = "stored";
    clearUnsavedCapture();
    addFeedItem(displayName(), description, category, ticket);
    reportsSent += 1;
    byId("statSent").textContent = String(reportsSent);
    showToast(ticket ? `Activity synced → ${ticket}` : "Activity synced", "success", 2500);
  } catch (err) {
    console.error("[Sync] Error:", err);
    agentLog("Sync error: " + errorText(err));
    if (step !== "stored") showUnsavedCapture(step === "save", errorText(err));
  } finally {
    captureBusy = false;
    captureBtn.textContent = "📸 Capture Now";
  }
}

/** Test Report button: runs one cloud sync now. */
export async function testReport() {
  const button = byId("testReportBtn");
  button.disabled = true;
  button.textContent = "Generating...";
  try {
    const result = await invoke("force_sync_now");
    showMessage("Report Generated:\n" + result);
  } catch (err) {
    showMessage("Report Failed: " + errorText(err));
  } finally {
    button.disabled = false;
    button.textContent = "🧪 Test Report";
  }
}
