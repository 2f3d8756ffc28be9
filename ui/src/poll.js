// Timing of the sign-in and link polls, and why a browser flow ended without its result stored.

import { invoke } from "./bridge.js";

export const POLL_INTERVAL_MS = 2000;
export const POLL_MAX_CHECKS = 30;

/**
 * The store's message when the newest browser flow of `kind` ended without its result stored
 * ("signIn": start_auth and start_linear_link; "jiraLink": start_jira_oauth), else null.
 */
export async function flowFailure(kind) {
  try {
    const failures = await invoke("get_flow_failures");
    return failures?.[kind] ?? null;
  } catch (err) {
    console.error("[Auth] Could not read the flow's outcome:", err);
    return null;
  }
}
