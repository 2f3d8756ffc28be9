// Local storage of the page (persistent in the web view). Access is guarded so a
// store that is unavailable behaves like an empty one.

export const JIRA_LINKED_KEY = "ombrelith_jira_linked";
export const LINEAR_LINKED_KEY = "ombrelith_linear_linked";
export const TEAM_CODE_KEY = "ombrelith_team_code";

export function readItem(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (err) {
    console.warn("[Ombrelith] Local storage unavailable:", err);
    return null;
  }
}

export function writeItem(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    console.warn("[Ombrelith] Local storage unavailable:", err);
  }
}

export function removeItem(key) {
  try {
    window.localStorage.removeItem(key);
  } catch (err) {
    console.warn("[Ombrelith] Local storage unavailable:", err);
  }
}
