import { describe, expect, it } from "vitest";
import { FAILED_TITLE, NOT_SAVED_TITLE, noteUnsavedCapture, unsavedDetail } from "../src/lib/capture-notice.js";

describe("the notice of captures not stored", () => {
  const at = (minute) => new Date(2025, 0, 1, 10, minute);

  it("keeps the first failure's time and counts every capture lost since, with the newest reason", () => {
    let notice = noteUnsavedCapture(null, { saving: true, reason: "database is locked", at: at(1) });
    expect(notice).toEqual({ title: NOT_SAVED_TITLE, reason: "database is locked", since: at(1), count: 1 });
    expect(unsavedDetail(notice, "10:01")).toBe("1 capture lost at 10:01");

    notice = noteUnsavedCapture(notice, { saving: false, reason: "No screen", at: at(2) });
    notice = noteUnsavedCapture(notice, { saving: true, reason: "database or disk is full", at: at(3) });
    expect(notice).toEqual({ title: NOT_SAVED_TITLE, reason: "database or disk is full", since: at(1), count: 3 });
    expect(unsavedDetail(notice, "10:01")).toBe("3 captures lost since 10:01");
  });

  it.each([
    [true, "attempt to write a readonly database", NOT_SAVED_TITLE, "attempt to write a readonly database"],
    [false, "No screen", FAILED_TITLE, "No screen"],
    [true, "", NOT_SAVED_TITLE, "no reason given"],
    [true, undefined, NOT_SAVED_TITLE, "no reason given"],
  ])("saving %j, reason %j: %s, %j", (saving, reason, title, shown) => {
    expect(noteUnsavedCapture(null, { saving, reason, at: at(0) })).toMatchObject({ title, reason: shown });
  });
});
