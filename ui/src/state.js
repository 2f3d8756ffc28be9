// Page state shared by the sign-in, task, monitoring and history code.

export const state = {
  /** The signed-in AuthSession, or null. */
  currentSession: null,
  /** That session's user (AuthUser), or null. */
  currentUser: null,
  /** Trackers linked for the task selector. */
  linkedProviders: { jira: false, linear: false },
};

/** Name shown in feed items and the PDF. */
export function displayName() {
  return state.currentUser?.display_name || "Developer";
}
