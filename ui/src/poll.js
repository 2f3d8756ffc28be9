// Timing of the sign-in and link polls.
export const POLL_INTERVAL_MS = 2000;
export const POLL_MAX_CHECKS = 30;
