// Pure text and time helpers shared by the feed, the history dialog and the PDF export.
// Nothing here touches the DOM, so every function can be unit-tested under Node.

const STORE_TIMESTAMP = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2})(?::(\d{2}))?/;

/**
 * Reads a store timestamp ("YYYY-MM-DD HH:MM:SS", written by the store in UTC)
 * and returns the Date it stands for, or null when the text is not such a timestamp.
 */
export function parseUtcTimestamp(text) {
  if (typeof text !== "string") return null;
  const m = STORE_TIMESTAMP.exec(text.trim());
  if (!m) return null;
  const [, y, mo, d, h, mi, s] = m;
  const ms = Date.UTC(+y, +mo - 1, +d, +h, +mi, s === undefined ? 0 : +s);
  const date = new Date(ms);
  return Number.isNaN(date.getTime()) ? null : date;
}

/**
 * Local hours and minutes (two digits each, in the given or default locale) of a
 * stored UTC timestamp. Text that is not a timestamp is returned as it is.
 */
export function formatEntryTime(text, locale) {
  const date = parseUtcTimestamp(text);
  if (!date) return typeof text === "string" ? text : "";
  return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

/** Seconds to whole minutes, rounded to the nearest minute. */
export function roundMinutes(seconds) {
  const s = Number(seconds);
  return Number.isFinite(s) ? Math.round(s / 60) : 0;
}

/**
 * Splits a total in seconds into hours and the minutes left over. The total is rounded to the
 * nearest minute first, as every breakdown row and timeline entry is, so the rows add up to it.
 */
export function splitHoursMinutes(totalSeconds) {
  const total = Math.max(0, roundMinutes(totalSeconds));
  return { hours: Math.floor(total / 60), minutes: total % 60 };
}

/**
 * Cuts a text after `max` characters and appends "..." when it was longer.
 * Counts code points, so a character outside the BMP is never split in half.
 */
export function truncateChars(text, max) {
  const str = text == null ? "" : String(text);
  if (str.length <= max) return str;
  const chars = Array.from(str);
  if (chars.length <= max) return str;
  return chars.slice(0, max).join("") + "...";
}

/** First `max` characters of a text, with no marker. */
export function firstChars(text, max) {
  const str = text == null ? "" : String(text);
  if (str.length <= max) return str;
  return Array.from(str).slice(0, max).join("");
}

export const FEED_DESCRIPTION_LIMIT = 900;

/** What a feed item shows for a snapshot description. */
export function feedDescription(description) {
  const trimmed = (description == null ? "" : String(description)).trim();
  if (trimmed === "") return { empty: true, text: "No output from AI model" };
  return { empty: false, text: truncateChars(trimmed, FEED_DESCRIPTION_LIMIT) };
}

/** "google" -> "Google". */
export function capitalize(text) {
  const str = text == null ? "" : String(text);
  return str.charAt(0).toUpperCase() + str.slice(1);
}

/** A team id shortened to its first 8 characters and "...". */
export function shortId(id) {
  return String(id ?? "").slice(0, 8) + "...";
}

/** True for a ticket that should be shown: present and not empty. */
export function hasTicket(ticket) {
  return typeof ticket === "string" ? ticket !== "" : ticket != null;
}

/**
 * The text of a failure as the page shows it. The bridge rejects with the back
 * end's message string, which passes through unchanged; the page's own failures
 * are Error objects.
 */
export function errorText(err) {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err == null) return String(err);
  try {
    return typeof err === "object" ? JSON.stringify(err) : String(err);
  } catch {
    return String(err);
  }
}
