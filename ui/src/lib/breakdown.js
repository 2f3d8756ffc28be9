// Category and ticket breakdown rows for the history dialog. Pure functions only.

import { roundMinutes } from "./format.js";

const seconds = (item) => {
  const s = Number(item?.total_seconds);
  return Number.isFinite(s) ? s : 0;
};

/** Orders a breakdown list in place, largest total first (ties keep their order). */
export function sortBreakdown(list) {
  if (Array.isArray(list)) list.sort((a, b) => seconds(b) - seconds(a));
  return list;
}

/**
 * Share of `value` in `max` as a whole percentage for a bar's width, kept within
 * 0..100. With no positive largest total there is nothing to scale, so 0.
 */
export function barPercent(value, max) {
  if (!(max > 0)) return 0;
  const pct = Math.round((value / max) * 100);
  return Math.min(100, Math.max(0, pct));
}

/**
 * The rows of one breakdown ("category" or "ticket"): the list is sorted in place
 * (so the PDF later lists it in the same order) and each row carries its label,
 * its minutes and its bar width in percent of the largest total.
 */
export function breakdownRows(list, kind) {
  if (!Array.isArray(list) || list.length === 0) return [];
  sortBreakdown(list);
  const max = seconds(list[0]);
  return list.map((item) => {
    const label = item?.[kind];
    return {
      label: label == null ? "" : String(label),
      minutes: roundMinutes(seconds(item)),
      percent: barPercent(seconds(item), max),
    };
  });
}
