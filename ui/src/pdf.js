// PDF export of the last loaded history, written with jsPDF's text functions.
//
// jsPDF is most of the page's script by size, so it is not part of the start-up bundle: it loads
// when the history dialog opens (the export is offered nowhere else). The export itself then runs
// within the click, with no wait before save(): the shell saves only downloads a click started.

import { getLastHistory } from "./history.js";
import { formatEntryTime } from "./lib/format.js";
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

  // Loaded already unless the dialog was opened a moment ago. Waiting for it here would take the
  // save out of the click, and the shell would refuse the download: ask for another click instead.
  if (!JsPdf) {
    loadPdfLibrary().catch((err) => console.error("[PDF] Loading the PDF library failed:", err));
    showToast("The PDF export is still loading - please try again", "error");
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
  doc.save(reportFileName(history.date));
  showToast("PDF Exported successfully");
}
