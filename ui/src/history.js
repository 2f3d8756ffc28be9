// The "My Day" history dialog: today's total, category and ticket breakdowns,
// and the timeline of today's reports.

import { invoke } from "./bridge.js";
import { byId, el, showBusy } from "./dom.js";
import { breakdownRows } from "./lib/breakdown.js";
import { errorText, formatEntryTime, hasTicket, roundMinutes, splitHoursMinutes } from "./lib/format.js";

let lastHistory = null;

/** The DailyHistory last loaded into the dialog, or null. */
export function getLastHistory() {
  return lastHistory;
}

export function setHistoryOpen(open) {
  const modal = byId("historyModal");
  if (open) {
    modal.style.display = "flex";
    loadHistory();
  } else {
    modal.style.display = "none";
  }
}

export async function loadHistory() {
  const body = byId("historyBody");
  showBusy(body, " Loading history...");
  try {
    const history = await invoke("get_today_history");
    lastHistory = history;
    renderHistory(history);
  } catch (err) {
    body.replaceChildren(el("div", "history-error", "Failed to load history: " + errorText(err)));
  }
}

function section(title) {
  const s = el("div", "history-section");
  s.appendChild(el("div", "history-section-title", title));
  return s;
}

/** Rows of one breakdown; sorts the list in place. Returns a fragment (empty for no rows). */
export function renderBreakdown(list, kind) {
  const fragment = document.createDocumentFragment();
  for (const row of breakdownRows(list, kind)) {
    const item = el("div", "breakdown-item");
    const line = el("div", "breakdown-row");
    line.append(el("span", "breakdown-label", row.label), el("span", "breakdown-value", `${row.minutes} min`));
    const bar = el("div", "breakdown-bar");
    const fill = el("div", "breakdown-fill");
    fill.style.width = `${row.percent}%`;
    bar.appendChild(fill);
    item.append(line, bar);
    fragment.appendChild(item);
  }
  return fragment;
}

function timelineItem(entry) {
  const item = el("div", "timeline-item");

  const head = el("div", "timeline-head");
  head.append(el("span", "", formatEntryTime(entry?.time)), el("span", "", `${roundMinutes(entry?.duration_seconds)}m`));

  const category = el("div", "timeline-category");
  category.appendChild(el("span", "", entry?.category ?? ""));
  if (hasTicket(entry?.ticket)) category.appendChild(el("span", "badge badge-success", String(entry.ticket)));

  const desc = el("div", "timeline-desc", entry?.description ?? "");

  item.append(head, category, desc);
  return item;
}

export function renderHistory(history) {
  const body = byId("historyBody");
  const entries = Array.isArray(history?.entries) ? history.entries : [];
  if (entries.length === 0) {
    body.replaceChildren(el("div", "empty-state", "No activity recorded today"));
    return;
  }

  const { hours, minutes } = splitHoursMinutes(history.total_seconds);
  const total = el("div", "history-total");
  total.append(
    el("div", "history-total-caption", "Total Time Today"),
    el("div", "history-total-value", `${hours}h ${minutes}m`),
    el("div", "history-total-date", history.date ?? ""),
  );

  const categories = section("Activity Breakdown");
  categories.appendChild(renderBreakdown(history.category_breakdown, "category"));

  const parts = [total, categories];
  if (Array.isArray(history.ticket_breakdown) && history.ticket_breakdown.length > 0) {
    const tickets = section("Ticket Breakdown");
    tickets.appendChild(renderBreakdown(history.ticket_breakdown, "ticket"));
    parts.push(tickets);
  }

  const timeline = section("Timeline");
  for (const entry of entries) timeline.appendChild(timelineItem(entry));
  parts.push(timeline);

  body.replaceChildren(...parts);
}
