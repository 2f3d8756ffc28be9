// PDF export of the last loaded history, written with jsPDF's text functions.

import { jsPDF } from "jspdf";
import { getLastHistory } from "./history.js";
import { formatEntryTime } from "./lib/format.js";
import { buildReportLayout, reportFileName } from "./lib/pdf-layout.js";
import { displayName } from "./state.js";
import { showToast } from "./toast.js";

export function exportHistoryPdf() {
  const history = getLastHistory();
  if (!history) return;

  const doc = new jsPDF({ orientation: "portrait", unit: "mm", format: "a4" });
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
