// Linking Jira and Linear for the task selector, and validating stored links.

import { invoke } from "./bridge.js";
import { byId, sleep } from "./dom.js";
import { errorText } from "./lib/format.js";
import { forgetLinked, LINK_UI, markLinked, storeLinked } from "./link-state.js";
import { JIRA_LINKED_KEY, LINEAR_LINKED_KEY, readItem } from "./storage.js";
import { loadJiraTasks, loadLinearTasks } from "./tasks.js";
import { showToast } from "./toast.js";
import { flowFailure, POLL_INTERVAL_MS, POLL_MAX_CHECKS } from "./poll.js";

// A link only adds a task source: each command keeps the signed-in session as it is. `failure`
// names the flow whose stored-or-not outcome the poll reads.
const PROVIDERS = {
  jira: {
    start: "start_jira_oauth",
    fetch: "fetch_jira_tasks",
    failure: "jiraLink",
    toast: "Jira linked successfully!",
    load: loadJiraTasks,
  },
  linear: {
    start: "start_linear_link",
    fetch: "fetch_linear_tasks",
    failure: "signIn",
    toast: "Linear linked successfully!",
    load: loadLinearTasks,
  },
};

/** The link button flow for "jira" or "linear". */
export async function linkProvider(provider) {
  const ui = LINK_UI[provider];
  const flow = PROVIDERS[provider];
  const button = byId(ui.button);
  const status = byId(ui.status);
  const savedLabel = status.textContent;
  button.disabled = true;
  status.textContent = "Connecting...";

  const failed = (message) => {
    button.disabled = false;
    status.textContent = savedLabel;
    showToast("Link failed: " + message, "error");
  };

  try {
    await invoke(flow.start);
  } catch (err) {
    failed(errorText(err));
    return;
  }

  for (let n = 1; n <= POLL_MAX_CHECKS; n++) {
    await sleep(POLL_INTERVAL_MS);
    status.textContent = `Linking... (${n}/${POLL_MAX_CHECKS})`;
    try {
      await invoke(flow.fetch);
    } catch {
      // Not linked yet, unless the store did not take the link: then it never will be.
      const failure = await flowFailure(flow.failure);
      if (failure) {
        console.error(`[Link] ${provider} link not stored:`, failure);
        failed(failure);
        return;
      }
      continue;
    }
    markLinked(provider);
    storeLinked(provider);
    showToast(flow.toast);
    flow.load();
    return; // the button stays disabled once linked
  }
  button.disabled = false;
  status.textContent = savedLabel;
  showToast("Link timeout - try again", "error");
}

/** Validates the links remembered from an earlier run. */
export async function restoreLinks() {
  if (readItem(JIRA_LINKED_KEY) === "true") {
    try {
      const profile = await invoke("fetch_jira_profile");
      markLinked("jira");
      console.log("[Jira] Restored linked session for:", profile?.display_name);
      loadJiraTasks();
    } catch (err) {
      console.log("[Jira] Saved link expired or invalid, clearing:", err);
      forgetLinked("jira");
    }
  }
  if (readItem(LINEAR_LINKED_KEY) === "true") {
    try {
      await invoke("fetch_linear_tasks");
      markLinked("linear");
      console.log("[Linear] Restored linked session");
      loadLinearTasks();
    } catch (err) {
      console.log("[Linear] Saved link expired or invalid, clearing:", err);
      forgetLinked("linear");
    }
  }
}
