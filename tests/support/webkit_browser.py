#!/usr/bin/python3
"""A fake browser for sign-in tests: a real WebKit engine (WebKitGTK 4.1 through PyGObject) opens
the URL, follows redirects and runs the pages' scripts. When no navigation has happened for a
while it writes the final address and the page's visible text to the output file, then exits.

usage: webkit_browser.py URL OUTPUT_FILE
A refused connection to the first URL (the listener not yet bound) is retried for a few seconds.
"""

import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

SETTLE_MS = 1500
RETRY_MS = 200
MAX_RETRIES = 50
LIMIT_MS = 30000


def main():
    url, output = sys.argv[1], sys.argv[2]
    context = WebKit2.WebContext.new_ephemeral()
    view = WebKit2.WebView.new_with_context(context)
    window = Gtk.OffscreenWindow()
    window.add(view)
    window.show_all()

    state = {"timer": None, "retries": 0, "loaded": False}

    def finish():
        def done(source, result):
            try:
                value = view.evaluate_javascript_finish(result)
                text = value.to_string()
            except GLib.Error as err:
                text = "<script failed: %s>" % err.message
            # Written whole, then renamed: a reader never sees a half-written page.
            with open(output + ".part", "w", encoding="utf-8") as f:
                f.write((view.get_uri() or "") + "\n" + text)
            os.replace(output + ".part", output)
            Gtk.main_quit()

        view.evaluate_javascript("document.body ? document.body.innerText : ''", -1, None, None, None, done)
        return False

    def settle_later():
        if state["timer"] is not None:
            GLib.source_remove(state["timer"])
        state["timer"] = GLib.timeout_add(SETTLE_MS, finish)

    def on_load_changed(_view, event):
        print("load", event.value_nick, view.get_uri(), flush=True)
        if event == WebKit2.LoadEvent.STARTED and state["timer"] is not None:
            GLib.source_remove(state["timer"])
            state["timer"] = None
        if event == WebKit2.LoadEvent.FINISHED:
            state["loaded"] = True
            settle_later()

    def on_load_failed(_view, _event, failing_uri, error):
        print("failed", failing_uri, error.message, flush=True)
        if not state["loaded"] and state["retries"] < MAX_RETRIES:
            state["retries"] += 1
            GLib.timeout_add(RETRY_MS, lambda: view.load_uri(url) and False)
            return True
        return False

    view.connect("load-changed", on_load_changed)
    view.connect("load-failed", on_load_failed)
    GLib.timeout_add(LIMIT_MS, finish)
    view.load_uri(url)
    Gtk.main()


if __name__ == "__main__":
    main()
