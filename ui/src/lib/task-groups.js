// Task selector logic: how tracker issues are normalised, grouped by status and
// ordered, and what a chosen entry means for a capture. Pure functions only.

/** Status names in the order their groups are listed; matched as substrings, case-insensitively. */
export const STATUS_ORDER = ["In Progress", "Started", "To Do", "Todo", "Backlog", "Done", "Completed"];

export const MANUAL_VALUE = "MANUAL";
export const GENERAL_VALUE = "General";

/**
 * Rank of a status name: the position of the first STATUS_ORDER entry that the
 * name contains (ignoring case), or -1 when it contains none.
 */
export function statusRank(name) {
  const lower = String(name ?? "").toLowerCase();
  return STATUS_ORDER.findIndex((s) => lower.includes(s.toLowerCase()));
}

const text = (v) => (typeof v === "string" ? v : "");

/** Jira issues as selector tasks: key, title, status ("Unknown" when empty). */
export function fromJiraTasks(list) {
  return (Array.isArray(list) ? list : []).map((t) => ({
    key: text(t?.key),
    title: text(t?.summary),
    status: text(t?.status) || "Unknown",
  }));
}

/**
 * Linear issues as selector tasks. The key is the issue identifier; the id stands
 * in when an issue has no identifier, so the entry never gets the empty value
 * that the selector reserves for "no task".
 */
export function fromLinearTasks(list) {
  return (Array.isArray(list) ? list : []).map((t) => ({
    key: text(t?.identifier) || text(t?.id),
    title: text(t?.title),
    status: text(t?.state) || "Unknown",
  }));
}

/**
 * Groups tasks by status text. Ranked groups come first, lower rank first, equal
 * ranks in order of first appearance; unranked groups follow in locale-aware
 * alphabetical order. Tasks keep their order within a group.
 * Returns [{ status, tasks: [{ value, text }] }].
 */
export function groupTasksByStatus(tasks) {
  const groups = new Map();
  for (const task of tasks) {
    if (!groups.has(task.status)) groups.set(task.status, []);
    groups.get(task.status).push({ value: task.key, text: `[${task.key}] ${task.title}` });
  }
  const all = [...groups].map(([status, entries], order) => ({
    status,
    tasks: entries,
    rank: statusRank(status),
    order,
  }));
  const ranked = all.filter((g) => g.rank >= 0).sort((a, b) => a.rank - b.rank || a.order - b.order);
  const unranked = all.filter((g) => g.rank < 0).sort((a, b) => a.status.localeCompare(b.status));
  return [...ranked, ...unranked].map(({ status, tasks: entries }) => ({ status, tasks: entries }));
}

/**
 * What a capture sends for the selector's current entry.
 * - a real entry: the value is the ticket, the entry's text the task;
 * - "MANUAL": no ticket, the manual text or "Manual Work";
 * - the empty value: no ticket, task "General".
 */
export function captureSelection(value, optionText, manualText) {
  if (value === MANUAL_VALUE) {
    return { task: manualText ? manualText : "Manual Work", ticket: null };
  }
  if (value) return { task: optionText ?? "", ticket: value };
  return { task: "General", ticket: null };
}
