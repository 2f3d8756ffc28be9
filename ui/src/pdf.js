// PDF export of the last loaded history, written with jsPDF's text functions.
//
// jsPDF is most of the page's script by size, so it is not part of the start-up bundle: it loads
// when the history dialog opens (the export is offered nowhere else).
//
// Building a long day's document outlasts the click's gesture, so the page announces the file's
// blob: address to the shell before saving it, and confirms the export only when the shell reports
// the file saved (the "download-finished" event, with its path or its failure).

import { invoke, listen } from "./bridge.js";
import { getLastHistory } from "./history.js";
import { errorText, formatEntryTime } from "./lib/format.js";
import { buildReportLayout, reportFileName } from "./lib/pdf-layout.js";
import { displayName } from "./state.js";
import { showToast } from "./toast.js";

let JsPdf = null;
let loading = null;

// Starts loading jsPDF once; resolves with its document class. A failed load is tried again on
// the next call.
export function loadPdfLibrary() {
  loading ??= import("jspdf").then(
    (module) => (JsPdf = module.jsPDF),
    (error) => {
      loading = null;
      throw error;
    },
  );
  return loading;
}

export async function exportHistoryPdf() {
  const history = getLastHistory();
  if (!history) return;

  try {
    await loadPdfLibrary(); // loaded already unless the dialog was opened a moment ago
  } catch (err) {
    console.error("[PDF] Loading the PDF library failed:", err);
    showToast("PDF export failed: " + errorText(err), "error", 6000);
    return;
  }
  const doc = new JsPdf({ orientation: "portrait", unit: "mm", format: "a4" });
  for (const step of buildReportLayout(history, displayName(), (t) => formatEntryTime(t))) {
    if (step.op === "page") {
      doc.addPage();
    } else {
      doc.setFontSize(step.size);
      doc.setTextColor(step.gray);
      doc.text(step.text, step.x, step.y);
    }
  }
  const blob = doc.output("blob");
  const url = URL.createObjectURL(blob);
  const finished = downloadOutcome(url);
  try {
    await invoke("expect_download", { url });
    const link = document.createElement("a");
    link.href = url;
    link.download = reportFileName(history.date);
    link.click();
    const outcome = await finished.promise;
    if (outcome.error) showToast("PDF export failed: " + outcome.error, "error", 6000);
    else showToast("PDF Exported successfully: " + outcome.path, "success", 6000);
  } catch (err) {
    console.error("[PDF] Export failed:", err);
    showToast("PDF export failed: " + errorText(err), "error", 6000);
  } finally {
    finished.stop();
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
}

// The shell's report on the download of `url`. The save starts at once; a download that the shell
// never reports (refused before it began) fails after a while instead of waiting forever.
const DOWNLOAD_REPORT_TIMEOUT_MS = 60000;

function downloadOutcome(url) {
  let stop = () => {};
  const promise = new Promise((resolve) => {
    const timer = setTimeout(
      () => resolve({ error: "the agent did not save the file" }),
      DOWNLOAD_REPORT_TIMEOUT_MS,
    );
    const unlisten = listen("download-finished", ({ payload }) => {
      if (payload?.url !== url) return;
      clearTimeout(timer);
      resolve({ path: payload.path, error: payload.error });
    });
    stop = () => {
      clearTimeout(timer);
      if (typeof unlisten === "function") unlisten();
    };
  });
  return { promise, stop: () => stop() };
}
