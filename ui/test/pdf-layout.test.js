import { describe, expect, it } from "vitest";
import { buildReportLayout, reportFileName } from "../src/lib/pdf-layout.js";

const fmt = (t) => `T(${t})`;
const texts = (steps) => steps.filter((s) => s.op === "text").map((s) => s.text);

function history({ categories = 1, tickets = 0, entries = 0 } = {}) {
  return {
    date: "2025-03-07",
    total_seconds: 3900,
    category_breakdown: Array.from({ length: categories }, (_, i) => ({ category: `C${i}`, total_seconds: 60 * (i + 1) })),
    ticket_breakdown: Array.from({ length: tickets }, (_, i) => ({ ticket: `T-${i}`, total_seconds: 60 })),
    entries: Array.from({ length: entries }, (_, i) => ({
      time: `t${i}`, description: `d${i}`, category: "Coding", ticket: null, duration_seconds: 30,
    })),
  };
}

describe("report layout", () => {
  it("writes the fixed lines of an empty day with no ticket section", () => {
    const steps = buildReportLayout(
      { date: "2025-03-07", total_seconds: 0, entries: [], category_breakdown: [], ticket_breakdown: [] },
      "Developer",
      fmt,
    );
    expect(steps.map((s) => [s.text, s.y, s.size, s.gray])).toEqual([
      ["Ombrelith Daily Report", 20, 20, 0],
      ["Date: 2025-03-07 | User: Developer", 30, 12, 100],
      ["Total Time: 0h 0m", 45, 14, 0],
      ["Category Breakdown", 60, 14, 0],
      ["Detailed Timeline", 78, 14, 0],
    ]);
  });

  it("lists breakdowns largest first and writes timeline rows in two columns", () => {
    const h = history({ categories: 2, tickets: 1 });
    h.entries = [
      { time: "a", description: "y".repeat(100), category: "Coding", ticket: "T-0", duration_seconds: 90 },
      { time: "b", description: "short", category: "Email", ticket: "", duration_seconds: 30 },
    ];
    const steps = buildReportLayout(h, "Ann", fmt);
    expect(texts(steps)).toEqual([
      "Ombrelith Daily Report",
      "Date: 2025-03-07 | User: Ann",
      "Total Time: 1h 5m",
      "Category Breakdown",
      "C1: 2 min",
      "C0: 1 min",
      "Ticket Breakdown",
      "T-0: 1 min",
      "Detailed Timeline",
      "T(a) (2m)",
      `[T-0] Coding - ${"y".repeat(80)}`,
      "T(b) (1m)",
      "Email - short",
    ]);
    const row = steps.filter((s) => s.text === "T(a) (2m)" || s.text.startsWith("[T-0]"));
    expect(row.map((s) => [s.x, s.gray, s.size])).toEqual([[20, 100, 9], [50, 0, 9]]);
    expect(row[0].y).toBe(row[1].y);
  });

  it("does not reorder the history it was given", () => {
    const h = history({ categories: 3 });
    buildReportLayout(h, "Ann", fmt);
    expect(h.category_breakdown.map((c) => c.category)).toEqual(["C0", "C1", "C2"]);
  });

});

// Splits the steps into pages of text steps.
function pages(steps) {
  const out = [[]];
  for (const s of steps) {
    if (s.op === "page") out.push([]);
    else out[out.length - 1].push(s);
  }
  return out;
}

describe("report paging", () => {
  // Category rows start at y 68 and advance 6 mm; each breakdown ends with 10 mm more.
  it.each([
    ["category rows past 270", { categories: 40 }, 266, /^C\d+: \d+ min$/],
    ["ticket heading past 270", { categories: 33, tickets: 1 }, 260, /^Ticket Breakdown$/],
    ["timeline heading past 260", { categories: 31 }, 248, /^Detailed Timeline$/],
    ["timeline rows past 280", { categories: 1, entries: 40 }, 280, /^T\(t32\) \(1m\)$/],
  ])("%s: a new page starts at y 20", (_, shape, lastY, firstOnNext) => {
    const [first, second, ...rest] = pages(buildReportLayout(history(shape), "Ann", fmt));
    expect(rest).toEqual([]);
    expect(first.at(-1).y).toBe(lastY);
    expect(second[0].y).toBe(20);
    expect(second[0].text).toMatch(firstOnNext);
  });

  it("keeps the timeline heading on the first page below y 260", () => {
    const steps = buildReportLayout(history({ categories: 30 }), "Ann", fmt);
    expect(steps.some((s) => s.op === "page")).toBe(false);
    expect(steps.at(-1)).toMatchObject({ text: "Detailed Timeline", y: 258 });
  });
});

describe("reportFileName", () => {
  it("names the file after the history's date", () => {
    expect(reportFileName("2025-03-07")).toBe("Ombrelith_Report_2025-03-07.pdf");
  });
});
