// Page entry: wires every control, restores what the page remembers, starts the
// status poll and checks for a session.

console.log("[Ombrelith] Script starting...");

import { invoke } from "./bridge.js";
import { byId, setTextWithBold } from "./dom.js";
import {
  afterSignIn,
  checkSessionAtStart,
  closeManualLogin,
  handleLoginClick,
  manualLogin,
  openManualLogin,
  signOut,
} from "./auth.js";
import { setHistoryOpen } from "./history.js";
import { markLinked } from "./link-state.js";
import { linkProvider } from "./links.js";
import { showMessage } from "./message.js";
import {
  cancelStart,
  runCaptureCycle,
  startMonitoring,
  startStatusPoll,
  stopMonitoring,
  testReport,
} from "./monitoring.js";
import { errorText } from "./lib/format.js";
import { exportHistoryPdf, loadPdfLibrary } from "./pdf.js";
import { state } from "./state.js";
import { JIRA_LINKED_KEY, LINEAR_LINKED_KEY, readItem, TEAM_CODE_KEY } from "./storage.js";
import { onTaskSelectionChange, refreshTasks } from "./tasks.js";
import { chooseActiveTeam, joinTeam } from "./teams.js";

console.log("[Ombrelith] Imports loaded successfully");

function attachHandlers() {
  window.handleLoginClick = handleLoginClick;
  byId("loginGoogle").onclick = () => handleLoginClick("google");
  byId("loginJira").onclick = () => handleLoginClick("jira");
  byId("loginLinear").onclick = () => handleLoginClick("linear");

  byId("toggleManualLogin").addEventListener("click", openManualLogin);
  byId("cancelManualLoginBtn").addEventListener("click", closeManualLogin);
  byId("manualLoginBtn").addEventListener("click", manualLogin);
  byId("logoutBtn").addEventListener("click", signOut);

  byId("linkJiraBtn").addEventListener("click", () => linkProvider("jira"));
  byId("linkLinearBtn").addEventListener("click", () => linkProvider("linear"));
  byId("refreshJiraBtn").addEventListener("click", refreshTasks);
  byId("jiraSelect").addEventListener("change", onTaskSelectionChange);
  byId("teamSelect").addEventListener("change", chooseActiveTeam);
  byId("joinTeamBtn").addEventListener("click", joinTeam);

  byId("startBtn").addEventListener("click", startMonitoring);
  byId("stopBtn").addEventListener("click", stopMonitoring);
  byId("setupCancelBtn").addEventListener("click", cancelStart);
  byId("captureBtn").addEventListener("click", runCaptureCycle);
  byId("testReportBtn").addEventListener("click", testReport);
  byId("historyBtn").addEventListener("click", () => {
    loadPdfLibrary().catch(() => {}); // ready for the dialog's export button; retried on export
    setHistoryOpen(true);
  });
  byId("closeHistoryBtn").addEventListener("click", () => setHistoryOpen(false));
  byId("historyModal").addEventListener("click", (event) => {
    if (event.target === event.currentTarget) setHistoryOpen(false);
  });
  byId("exportPdfBtn").addEventListener("click", exportHistoryPdf);
}

function restoreTeamCode() {
  const code = readItem(TEAM_CODE_KEY);
  if (code) {
    byId("teamCodeInput").value = code;
    setTextWithBold(byId("teamStatus"), "✓ Team code: ", code);
  }
}

function restoreLinkMarks() {
  if (readItem(JIRA_LINKED_KEY) === "true") markLinked("jira");
  if (readItem(LINEAR_LINKED_KEY) === "true") markLinked("linear");
}

async function bootPage() {
  console.log("[Agent] Initializing backend...");
  try {
    await invoke("initialize_agent");
    console.log("[Agent] Backend initialized.");
  } catch (err) {
    console.error("Failed to init agent:", err);
    showMessage(errorText(err));
  }
  if (await checkSessionAtStart()) {
    try {
      await afterSignIn();
    } catch (err) {
      console.error("[Auth] After sign-in failed:", err);
    }
  }
}

// The shell reloads the page when its web process ends, and says why in the address. Everything
// the old page ran went with it, capturing included: say so, once.
function reportRestart() {
  const params = new URLSearchParams(window.location.search);
  const reason = params.get("restarted");
  if (!reason) return;
  window.history.replaceState(null, "", window.location.pathname);
  const why = reason === "memory" ? "ran out of memory" : "crashed";
  const text = `The agent's page ${why} and was reloaded. Monitoring has stopped: press Start to resume.`;
  console.warn("[Ombrelith] " + text);
  showMessage(text);
}

attachHandlers();
reportRestart();
restoreTeamCode();
restoreLinkMarks();
setTimeout(() => {
  if (state.linkedProviders.jira || state.linkedProviders.linear) {
    refreshTasks().catch((err) => console.error("[UI] Refresh tasks failed:", err));
  }
}, 1000);
startStatusPoll();
bootPage();
