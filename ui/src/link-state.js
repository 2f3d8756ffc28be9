// Linked-tracker marks: the flag in page state, the "✓ Linked" label on the link
// button and the stored flag.

import { byId } from "./dom.js";
import { state } from "./state.js";
import { JIRA_LINKED_KEY, LINEAR_LINKED_KEY, removeItem, writeItem } from "./storage.js";

export const LINK_UI = {
  jira: { button: "linkJiraBtn", status: "jiraLinkStatus", key: JIRA_LINKED_KEY },
  linear: { button: "linkLinearBtn", status: "linearLinkStatus", key: LINEAR_LINKED_KEY },
};

/** Sets the provider's flag and shows its button as linked. */
export function markLinked(provider) {
  const ui = LINK_UI[provider];
  state.linkedProviders[provider] = true;
  const status = byId(ui.status);
  if (status) status.textContent = "✓ Linked";
  byId(ui.button)?.classList.add("button-success");
}

/** Remembers the link across restarts. */
export function storeLinked(provider) {
  writeItem(LINK_UI[provider].key, "true");
}

/** Forgets a stored link that no longer validates. The label is left as it is. */
export function forgetLinked(provider) {
  removeItem(LINK_UI[provider].key);
  state.linkedProviders[provider] = false;
}
