// Team controls: the active-team selector, switching the active team and
// joining a team with an invitation code.

import { invoke } from "./bridge.js";
import { byId, setTextWithBold } from "./dom.js";
import { errorText, shortId } from "./lib/format.js";
import { showToast } from "./toast.js";

/** Fills the active-team selector from the user's memberships. */
export async function loadTeams() {
  const group = byId("teamSelectorGroup");
  const select = byId("teamSelect");
  try {
    const result = await invoke("get_user_teams");
    select.replaceChildren();
    const teams = Array.isArray(result?.teams) ? result.teams : [];
    if (teams.length === 0) {
      group.style.display = "none";
      return;
    }
    const active = result?.active_team_id ?? null;
    for (const team of teams) {
      const id = team?.team_id == null ? "" : String(team.team_id);
      const o = document.createElement("option");
      o.value = id;
      o.textContent = `${id.slice(0, 8)}... (${team?.role ?? ""})`;
      if (active != null && id === String(active)) o.selected = true;
      select.appendChild(o);
    }
    group.style.display = "block";
    setTextWithBold(byId("teamStatus"), "✓ Active team: ", active ? shortId(active) : "none");
    console.log("[Team] Loaded", teams.length, "teams, active:", active);
  } catch (err) {
    console.log("[Team] Could not load teams:", err);
    group.style.display = "none";
  }
}

/** `teamSelect` change: makes the chosen team the active one. */
export async function chooseActiveTeam() {
  const teamId = byId("teamSelect").value;
  if (!teamId) return;
  try {
    await invoke("set_active_team", { teamId });
    setTextWithBold(byId("teamStatus"), "✓ Active team: ", shortId(teamId));
    console.log("[Team] Switched active team to:", teamId);
  } catch (err) {
    console.error("[Team] Failed to set active team:", err);
  }
}

/** Joins a team with the code typed into `teamCodeInput`. */
export async function joinTeam() {
  const input = byId("teamCodeInput");
  const button = byId("joinTeamBtn");
  const status = byId("teamStatus");
  const token = input.value.trim();
  if (!token) {
    showToast("Please enter a team code", "error");
    return;
  }
  button.disabled = true;
  button.textContent = "Joining...";
  status.textContent = "Validating code...";
  try {
    const result = await invoke("join_team", { token });
    setTextWithBold(status, "✓ Joined team. ID: ", String(result?.team_id ?? ""));
    showToast("Successfully joined the team!");
    await loadTeams();
  } catch (err) {
    status.textContent = "Failed to join: " + errorText(err);
    showToast("Error: " + errorText(err), "error");
  } finally {
    button.disabled = false;
    button.textContent = "Join";
  }
}
