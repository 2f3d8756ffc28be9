// What the main screen's lasting notice says while captures are not being stored: which step
// failed, the back end's reason, and how many captures went unsaved since when. Pure functions only.

export const NOT_SAVED_TITLE = "Capture not saved";
export const FAILED_TITLE = "Capture failed";

/**
 * The notice after one more capture that was not stored. `notice` is the one showing, or null;
 * `saving` says whether the store refused the report (else the capture itself failed). The newest
 * failure gives the title and reason; the first one since the last stored report gives the time.
 */
export function noteUnsavedCapture(notice, { saving, reason, at }) {
  return {
    title: saving ? NOT_SAVED_TITLE : FAILED_TITLE,
    reason: reason == null || reason === "" ? "no reason given" : String(reason),
    since: notice?.since ?? at,
    count: (notice?.count ?? 0) + 1,
  };
}

/** The notice's last line, with `time` the time of day the first failure happened. */
export function unsavedDetail(notice, time) {
  return notice.count === 1 ? `1 capture lost at ${time}` : `${notice.count} captures lost since ${time}`;
}
