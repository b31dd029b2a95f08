#!/usr/bin/python3
"""The baseline of bench/first_paint_bench.py: a bare WebKitGTK window (GTK 3, WebKit2 4.1,
Debian's python3-gi) that serves a folder from the same kind of custom scheme as the shell and
opens its index page, with nothing of the application around it: no backend, no bridge, no
data directory of its own settings. It writes the same "vestriel-timing STAGE SECONDS" lines
(CLOCK_MONOTONIC) to standard error, with the same page probe as the shell's test build.

    first_paint_baseline.py FOLDER [DUMP]

FOLDER is the built UI (build/.../ui-dist): without the bridge its configuration call fails at
once and the first page follows, as in the application when the call fails. A folder holding a
static index.html with an <aside> element gives the floor of the webview itself. With DUMP,
the page as drawn at its first page (the document's markup) is written to that file.
"""

import os
import sys
import time


def mark(stage, monotonic=None):
    sys.stderr.write("vestriel-timing %s %.6f\n" % (stage, time.monotonic() if monotonic is None else monotonic))
    sys.stderr.flush()


mark("run")

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

# The shell's own probe, read from its source so that both sides are timed alike.
SHELL_TIMING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "platform", "shell",
                            "startup_timing.cpp")


def shell_probe():
    with open(SHELL_TIMING, encoding="utf-8") as source:
        text = source.read()
    start = text.index('R"js(') + len('R"js(')
    return text[start:text.index(')js"', start)]


PROBE = shell_probe()

TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml",
         ".png": "image/png", ".json": "application/json"}


def main():
    folder = os.path.abspath(sys.argv[1])
    dump = sys.argv[2] if len(sys.argv) > 2 else None

    def dumped(view, result):
        with open(dump, "w") as f:
            f.write(view.evaluate_javascript_finish(result).to_string())
        mark("dumped")
    Gtk.init(None)
    mark("gtk-initialised")
    state = {"page_drawn": False, "on_screen": False, "painted": False}

    def serve(request):
        path = request.get_path() or "/"
        mark("served:" + path)
        if path == "/":
            path = "/index.html"
        file = os.path.normpath(os.path.join(folder, path.lstrip("/")))
        if not file.startswith(folder + os.sep) or not os.path.isfile(file):
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "no such file", Gio.IOErrorEnum.NOT_FOUND))
            return
        with open(file, "rb") as f:
            data = GLib.Bytes.new(f.read())
        stream = Gio.MemoryInputStream.new_from_bytes(data)
        request.finish(stream, data.get_size(), TYPES.get(os.path.splitext(file)[1], "application/octet-stream"))

    context = WebKit2.WebContext.new_ephemeral()
    context.register_uri_scheme("vestriel", serve)
    context.get_security_manager().register_uri_scheme_as_secure("vestriel")
    content = WebKit2.UserContentManager()
    content.add_script(WebKit2.UserScript.new(PROBE, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                              WebKit2.UserScriptInjectionTime.START, None, None))

    def on_message(_manager, value, reply):
        stage, at = value.to_string().split(" ")
        if stage == "first-page-drawn":
            state["page_drawn"] = True
            if dump:
                view.evaluate_javascript("document.documentElement.outerHTML", -1, None, None, None, dumped)
        mark(stage, float(at) / 1000 - (time.time() - time.monotonic()))
        reply.return_value(JavaScriptCore.Value.new_null(value.get_context()))
        return True

    gi.require_version("JavaScriptCore", "4.1")
    from gi.repository import JavaScriptCore
    content.connect("script-message-with-reply-received::vestrielTiming", on_message)
    content.register_script_message_handler_with_reply("vestrielTiming", None)

    view = WebKit2.WebView(web_context=context, user_content_manager=content)
    window = Gtk.Window()
    window.set_title("Vestriel")
    window.set_default_size(1280, 800)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)

    # Each frame GTK paints into the window, the webview's latest frame included.
    def on_after_paint(*_):
        if not state["painted"]:
            state["painted"] = True
            mark("window-painted")
        if state["page_drawn"] and not state["on_screen"]:
            state["on_screen"] = True
            mark("first-page-on-screen")

    def on_load(_view, event):
        names = {WebKit2.LoadEvent.STARTED: "load-started", WebKit2.LoadEvent.COMMITTED: "load-committed",
                 WebKit2.LoadEvent.FINISHED: "load-finished"}
        if event in names:
            mark(names[event])

    window.connect("map-event", lambda *_: mark("window-mapped") or False)
    window.connect("realize", lambda w: w.get_frame_clock().connect("after-paint", on_after_paint))
    view.connect("load-changed", on_load)
    mark("view-created")
    view.load_uri("vestriel://localhost/")
    window.show_all()
    window.present()
    mark("window-shown")
    Gtk.main()


main()
