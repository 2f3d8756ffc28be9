import { describe, expect, it } from "vitest";
import {
  captureSelection,
  fromJiraTasks,
  fromLinearTasks,
  groupTasksByStatus,
  statusRank,
} from "../src/lib/task-groups.js";

const statuses = (groups) => groups.map((g) => g.status);
const tasksWith = (...names) => names.map((status, i) => ({ key: `K-${i}`, title: `t${i}`, status }));

describe("statusRank", () => {
  it.each([
    ["In Progress", 0],
    ["In Progress Review", 0],
    ["in progress", 0],
    ["Started", 1],
    ["TO DO", 2],
    ["todo", 3], // "todo" does not contain "to do"
    ["Backlog", 4],
    ["Done", 5],
    ["Completed", 6],
    ["Blocked", -1],
    ["", -1],
  ])("%j ranks %i", (name, rank) => {
    expect(statusRank(name)).toBe(rank);
  });
});

describe("groupTasksByStatus", () => {
  it.each([
    [["Blocked", "Todo", "Started"], ["Started", "Todo", "Blocked"]],
    // equal rank keeps first appearance; unranked come last, alphabetically
    [["Zeta", "In Review", "In Progress Review", "Done", "In Progress", "Alpha"],
      ["In Progress Review", "In Progress", "Done", "Alpha", "In Review", "Zeta"]],
  ])("orders %j as %j", (input, expected) => {
    expect(statuses(groupTasksByStatus(tasksWith(...input)))).toEqual(expected);
  });

  it("keeps tasks of one status together in their order, with bracketed keys", () => {
    const groups = groupTasksByStatus([
      { key: "A-1", title: "first", status: "To Do" },
      { key: "B-1", title: "other", status: "In Progress" },
      { key: "A-2", title: "second", status: "To Do" },
    ]);
    expect(groups).toEqual([
      { status: "In Progress", tasks: [{ value: "B-1", text: "[B-1] other" }] },
      { status: "To Do", tasks: [{ value: "A-1", text: "[A-1] first" }, { value: "A-2", text: "[A-2] second" }] },
    ]);
  });
});

describe("tracker tasks", () => {
  it("maps Jira and Linear fields and names a missing status Unknown", () => {
    expect(fromJiraTasks([{ key: "J-1", summary: "Fix", status: "" }])).toEqual([
      { key: "J-1", title: "Fix", status: "Unknown" },
    ]);
    expect(
      fromLinearTasks([
        { id: "uuid-1", identifier: "ENG-7", title: "Ship", state: "Todo" },
        { id: "uuid-2", identifier: "", title: "No key", state: "" },
      ]),
    ).toEqual([
      { key: "ENG-7", title: "Ship", status: "Todo" },
      { key: "uuid-2", title: "No key", status: "Unknown" },
    ]);
  });
});

describe("captureSelection", () => {
  it.each([
    ["General", "General / No Ticket", "", { task: "General / No Ticket", ticket: "General" }],
    ["", "Select Task...", "ignored", { task: "General", ticket: null }],
    ["MANUAL", "Other (Type Manual)", "", { task: "Manual Work", ticket: null }],
    ["MANUAL", "Other (Type Manual)", "Code review", { task: "Code review", ticket: null }],
    ["PROJ-12", "[PROJ-12] Login page", "ignored", { task: "[PROJ-12] Login page", ticket: "PROJ-12" }],
  ])("value %j sends %j", (value, text, manual, expected) => {
    expect(captureSelection(value, text, manual)).toEqual(expected);
  });
});
