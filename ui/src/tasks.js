// The task selector (`jiraSelect`): flat Jira and Linear lists, the grouped
// refresh of both trackers, and the manual-task field.

import { invoke } from "./bridge.js";
import { byId } from "./dom.js";
import { markLinked, storeLinked } from "./link-state.js";
import { fromJiraTasks, fromLinearTasks, groupTasksByStatus, MANUAL_VALUE } from "./lib/task-groups.js";
import { state } from "./state.js";

function option(value, text) {
  const o = document.createElement("option");
  o.value = value;
  o.textContent = text;
  return o;
}

function fixedEntries() {
  return [option("", "Select Task..."), option("General", "General / No Ticket")];
}

/** Fills the selector with Jira issues after its two fixed entries. */
export async function loadJiraTasks() {
  const select = byId("jiraSelect");
  const refreshBtn = byId("refreshJiraBtn");
  refreshBtn.disabled = true;
  refreshBtn.textContent = "⏳";
  try {
    const tasks = await invoke("fetch_jira_tasks");
    console.log("[UI] Jira tasks:", tasks);
    while (select.children.length > 2) select.lastElementChild.remove();
    const list = Array.isArray(tasks) ? tasks : [];
    if (list.length > 0) {
      for (const t of list) {
        const key = typeof t?.key === "string" ? t.key : "";
        const summary = typeof t?.summary === "string" ? t.summary : "";
        select.appendChild(option(key, `${key}: ${summary}`));
      }
      markLinked("jira");
      storeLinked("jira");
    }
  } catch (err) {
    console.error("[UI] Failed to load Jira tasks:", err);
  } finally {
    refreshBtn.disabled = false;
    refreshBtn.textContent = "↻";
  }
}

/** Appends Linear issues to whatever the selector holds. */
export async function loadLinearTasks() {
  const select = byId("jiraSelect");
  try {
    const tasks = await invoke("fetch_linear_tasks");
    console.log("[UI] Linear tasks:", tasks);
    const list = Array.isArray(tasks) ? tasks : [];
    if (list.length > 0) {
      for (const t of list) {
        const id = typeof t?.id === "string" ? t.id : "";
        const identifier = typeof t?.identifier === "string" && t.identifier ? t.identifier : id;
        const title = typeof t?.title === "string" ? t.title : "";
        select.appendChild(option(id, `${identifier}: ${title}`));
      }
      markLinked("linear");
      storeLinked("linear");
    }
  } catch (err) {
    console.error("[UI] Failed to load Linear tasks:", err);
  }
}

/** Rebuilds the selector with the tasks of every wanted tracker, grouped by status. */
export async function refreshTasks() {
  const select = byId("jiraSelect");
  const refreshBtn = byId("refreshJiraBtn");
  refreshBtn.disabled = true;
  select.replaceChildren(option("", "Loading..."));

  const provider = state.currentSession?.provider;
  const wantJira = state.linkedProviders.jira || provider === "jira";
  const wantLinear = state.linkedProviders.linear || provider === "linear";

  try {
    const collected = [];
    if (wantJira) collected.push(...fromJiraTasks(await invoke("fetch_jira_tasks")));
    if (wantLinear) collected.push(...fromLinearTasks(await invoke("fetch_linear_tasks")));

    select.replaceChildren(...fixedEntries());
    for (const group of groupTasksByStatus(collected)) {
      const optgroup = document.createElement("optgroup");
      optgroup.label = group.status;
      for (const t of group.tasks) optgroup.appendChild(option(t.value, t.text));
      select.appendChild(optgroup);
    }
    select.appendChild(option(MANUAL_VALUE, "Other (Type Manual)"));
  } catch (err) {
    console.error("[UI] Refresh tasks failed:", err);
    select.replaceChildren(
      option("", "Not connected"),
      option("General", "General / No Ticket"),
      option(MANUAL_VALUE, "Manual Task"),
    );
  } finally {
    refreshBtn.disabled = false;
  }
}

/** Shows the manual-task field while "MANUAL" is chosen. */
export function onTaskSelectionChange() {
  const manual = byId("manualTask");
  manual.style.display = byId("jiraSelect").value === MANUAL_VALUE ? "block" : "none";
}
