import { describe, expect, it } from "vitest";
import { breakdownRows } from "../src/lib/breakdown.js";
import {
  feedDescription,
  formatEntryTime,
  parseUtcTimestamp,
  roundMinutes,
  splitHoursMinutes,
  truncateChars,
} from "../src/lib/format.js";

describe("stored UTC timestamps shown in local time", () => {
  it("runs in a zone away from UTC", () => {
    // The config pins Asia/Kolkata (UTC+05:30); without it these tests prove nothing.
    expect(new Date(Date.UTC(2025, 2, 7)).getTimezoneOffset()).toBe(-330);
  });

  it.each([
    ["2025-03-07 14:05:09", "19:35"],
    ["2025-03-07 20:00:00", "01:30"], // crosses local midnight
    ["2025-12-31 18:29:59", "23:59"],
  ])("%s UTC shows %s", (stored, local) => {
    expect(formatEntryTime(stored, "en-GB")).toBe(local);
  });

  it("reads the text as UTC, not as local time", () => {
    expect(parseUtcTimestamp("2025-03-07 14:05:09").toISOString()).toBe("2025-03-07T14:05:09.000Z");
  });

  it.each(["", "not a time", null])("leaves unreadable %j as text instead of Invalid Date", (value) => {
    expect(parseUtcTimestamp(value)).toBeNull();
    expect(formatEntryTime(value, "en-GB")).toBe(value ?? "");
  });
});

describe("durations", () => {
  it.each([
    [0, 0, 0],
    [29, 0, 0],
    [30, 0, 1],
    [3599, 1, 0],
    [3900, 1, 5],
    [7260, 2, 1],
    [28800, 8, 0],
  ])("total %i s is %ih %im", (seconds, hours, minutes) => {
    expect(splitHoursMinutes(seconds)).toEqual({ hours, minutes });
  });

  it("shows the same minutes for a single category as its row", () => {
    // 119 reports of 30 s: the row reads 60 min, so the total must read 1h 0m, not 0h 59m.
    const [row] = breakdownRows([{ category: "Coding", total_seconds: 3570 }], "category");
    const { hours, minutes } = splitHoursMinutes(3570);
    expect(row.minutes).toBe(60);
    expect(hours * 60 + minutes).toBe(row.minutes);
  });

  it.each([
    [29, 0],
    [30, 1],
    [89, 1],
    [90, 2],
  ])("%i s round to %i min", (seconds, minutes) => {
    expect(roundMinutes(seconds)).toBe(minutes);
  });
});

describe("breakdownRows", () => {
  it("sorts the list itself, largest first, and scales bars to the largest", () => {
    const list = [
      { category: "Meeting", total_seconds: 60, count: 2 },
      { category: "Coding", total_seconds: 180, count: 6 },
      { category: "Email", total_seconds: 120, count: 4 },
    ];
    const rows = breakdownRows(list, "category");
    expect(list.map((c) => c.category)).toEqual(["Coding", "Email", "Meeting"]);
    expect(rows).toEqual([
      { label: "Coding", minutes: 3, percent: 100 },
      { label: "Email", minutes: 2, percent: 67 },
      { label: "Meeting", minutes: 1, percent: 33 },
    ]);
  });

  it("labels ticket rows by ticket, keeping an empty ticket as its own row", () => {
    const rows = breakdownRows([{ ticket: "", total_seconds: 30 }, { ticket: "PROJ-1", total_seconds: 90 }], "ticket");
    expect(rows.map((r) => [r.label, r.minutes, r.percent])).toEqual([
      ["PROJ-1", 2, 100],
      ["", 1, 33],
    ]);
  });

  it.each([[[]], [undefined]])("gives no rows for %j", (list) => {
    expect(breakdownRows(list, "category")).toEqual([]);
  });

  it("draws empty bars rather than NaN when every total is zero", () => {
    expect(breakdownRows([{ category: "Idle", total_seconds: 0 }], "category")[0].percent).toBe(0);
  });
});

describe("feed description", () => {
  it.each([
    ["blank shows the placeholder", "   ", { empty: true, text: "No output from AI model" }],
    ["surrounding space is trimmed", "  hello \n", { empty: false, text: "hello" }],
    ["900 characters stay whole", "x".repeat(900), { empty: false, text: "x".repeat(900) }],
    ["901 characters are cut to 900 and ...", "x".repeat(901), { empty: false, text: "x".repeat(900) + "..." }],
  ])("%s", (_, input, expected) => {
    expect(feedDescription(input)).toEqual(expected);
  });

  it("never splits a character outside the BMP", () => {
    expect(truncateChars("😀".repeat(3), 2)).toBe("😀😀...");
  });
});
