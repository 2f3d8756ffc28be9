// The capture timer's period, from the agent's captureInterval setting (milliseconds). Pure
// functions only.

/** The agent's own default, also used when the setting is missing or zero. */
export const DEFAULT_CAPTURE_INTERVAL_MS = 60000;

/** A shorter period only queues cycles behind the one under way; a report counts whole seconds. */
export const MIN_TIMER_MS = 1000;

/** The longest delay a page timer takes: past it the engine fires at once, over and over. */
export const MAX_TIMER_MS = 2147483647;

/** The capture interval the agent's settings name, in milliseconds, as the agent reads it. */
export function configuredInterval(config) {
  const ms = Number(config?.captureInterval);
  return Number.isFinite(ms) && ms > 0 ? ms : DEFAULT_CAPTURE_INTERVAL_MS;
}

/** The period the page's timer runs at for an interval: the interval, within what a timer can do. */
export function timerPeriod(intervalMs) {
  return Math.min(MAX_TIMER_MS, Math.max(MIN_TIMER_MS, Math.round(intervalMs)));
}

/** The interval tile's text: the interval in seconds, followed by "s". */
export function intervalLabel(intervalMs) {
  return `${intervalMs / 1000}s`;
}
