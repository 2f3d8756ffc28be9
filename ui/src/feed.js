// The activity feed: newest capture first, the newest FEED_LIMIT items kept.

import { byId, el } from "./dom.js";
import { feedDescription, hasTicket } from "./lib/format.js";

// A day of captures at one a minute would otherwise keep every item alive in the page.
export const FEED_LIMIT = 200;

export function addFeedItem(userName, description, category, ticket) {
  const list = byId("activityList");
  if (list.querySelector(":scope > .empty-state")) list.replaceChildren();

  const item = el("div", "activity-item");
  item.appendChild(el("div", "activity-time", new Date().toLocaleTimeString()));

  const meta = el("div", "activity-meta");
  meta.append(el("span", "activity-user", userName), el("span", "activity-category", category || "Unknown"));
  item.appendChild(meta);

  const shown = feedDescription(description);
  const desc = el("div", "activity-desc");
  if (shown.empty) {
    desc.appendChild(el("em", "", shown.text));
  } else {
    desc.textContent = shown.text;
  }
  item.appendChild(desc);

  if (hasTicket(ticket)) {
    const wrap = el("div", "activity-ticket");
    wrap.appendChild(el("span", "badge badge-success", String(ticket)));
    item.appendChild(wrap);
  }

  list.prepend(item);
  while (list.children.length > FEED_LIMIT) list.lastElementChild.remove();
}
