// Line-by-line layout of the daily report PDF (A4 portrait, millimetres).
// Produces a list of drawing steps; pdf.js hands them to jsPDF's text functions.

import { firstChars, hasTicket, roundMinutes, splitHoursMinutes } from "./format.js";

export const LEFT_X = 20;
export const DETAIL_X = 50;
export const TOP_Y = 20;

const BLACK = 0;
const GREY_SUBTLE = 100;
const GREY_ROW = 50;

const byTotalDesc = (a, b) => (Number(b?.total_seconds) || 0) - (Number(a?.total_seconds) || 0);

/**
 * Builds the report's drawing steps:
 *   { op: "text", x, y, size, gray, text }  and  { op: "page" } (start a new page).
 * `formatTime` turns an entry's stored timestamp into the time shown.
 */
export function buildReportLayout(history, userName, formatTime) {
  const steps = [];
  let y = TOP_Y;

  const text = (x, size, gray, value) => steps.push({ op: "text", x, y, size, gray, text: value });
  const breakIfBelow = (limit) => {
    if (y > limit) {
      steps.push({ op: "page" });
      y = TOP_Y;
    }
  };

  const categories = [...(Array.isArray(history?.category_breakdown) ? history.category_breakdown : [])].sort(byTotalDesc);
  const tickets = [...(Array.isArray(history?.ticket_breakdown) ? history.ticket_breakdown : [])].sort(byTotalDesc);
  const entries = Array.isArray(history?.entries) ? history.entries : [];
  const date = history?.date ?? "";
  const { hours, minutes } = splitHoursMinutes(history?.total_seconds);

  text(LEFT_X, 20, BLACK, "Ombrelith Daily Report");
  y += 10;
  text(LEFT_X, 12, GREY_SUBTLE, `Date: ${date} | User: ${userName}`);
  y += 15;
  text(LEFT_X, 14, BLACK, `Total Time: ${hours}h ${minutes}m`);
  y += 15;

  text(LEFT_X, 14, BLACK, "Category Breakdown");
  y += 8;
  for (const c of categories) {
    breakIfBelow(270);
    text(LEFT_X, 10, GREY_ROW, `${c?.category ?? ""}: ${roundMinutes(c?.total_seconds)} min`);
    y += 6;
  }
  y += 10;

  if (tickets.length > 0) {
    breakIfBelow(270);
    text(LEFT_X, 14, BLACK, "Ticket Breakdown");
    y += 8;
    for (const t of tickets) {
      breakIfBelow(270);
      text(LEFT_X, 10, GREY_ROW, `${t?.ticket ?? ""}: ${roundMinutes(t?.total_seconds)} min`);
      y += 6;
    }
    y += 10;
  }

  breakIfBelow(260);
  text(LEFT_X, 14, BLACK, "Detailed Timeline");
  y += 10;
  for (const e of entries) {
    breakIfBelow(280);
    text(LEFT_X, 9, GREY_SUBTLE, `${formatTime(e?.time)} (${roundMinutes(e?.duration_seconds)}m)`);
    const ticket = hasTicket(e?.ticket) ? `[${e.ticket}] ` : "";
    text(DETAIL_X, 9, BLACK, `${ticket}${e?.category ?? ""} - ${firstChars(e?.description, 80)}`);
    y += 6;
  }

  return steps;
}

/** File name of the saved report. */
export function reportFileName(date) {
  return `Ombrelith_Report_${date ?? ""}.pdf`;
}
