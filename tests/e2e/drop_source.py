#!/usr/bin/env python3
"""A small window that offers files for a drag, as a file manager would.

    drop_source.py URI...

Shows a 200 x 200 window at the top left of the screen whose whole area is a drag source of
the given URIs (text/uri-list), prints "ready" once it is mapped, and runs until it is ended.
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

URIS = sys.argv[1:]


def on_get(widget, context, selection, info, time):
    selection.set_uris(URIS)


def on_mapped(widget, event):
    print("ready", flush=True)
    return False


window = Gtk.Window(title="Vestriel drop source")
window.set_default_size(200, 200)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="files"))
area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                     Gdk.DragAction.COPY)
area.connect("drag-data-get", on_get)
window.add(area)
window.connect("map-event", on_mapped)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
