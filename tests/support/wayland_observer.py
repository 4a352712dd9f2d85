#!/usr/bin/python3
"""A maximised GTK window with a text entry on a Wayland compositor. Writes one JSON line per
pointer motion (or arrival), button press, scroll step (and smooth scroll) and key press it
receives, the entry's text whenever it changes, the window's size when it changes and each
time it gets the keyboard, to the file named by its first argument."""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

out = open(sys.argv[1], "a", encoding="utf-8")


def log(**fields):
    out.write(json.dumps(fields, ensure_ascii=False) + "\n")
    out.flush()


win = Gtk.Window(title="observer")
win.set_default_size(1200, 700)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
area = Gtk.EventBox()
area.set_size_request(1200, 650)
box.pack_start(entry, False, False, 0)
box.pack_start(area, True, True, 0)
win.add(box)
win.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK
               | Gdk.EventMask.SMOOTH_SCROLL_MASK | Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.ENTER_NOTIFY_MASK)
area.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.SCROLL_MASK
                | Gdk.EventMask.ENTER_NOTIFY_MASK)
last = {"motion": None}


def on_motion(_, ev):
    at = [int(ev.x_root), int(ev.y_root)]
    if at != last["motion"]:
        last["motion"] = at
        log(motion=at)


def on_button(_, ev):
    if ev.type == Gdk.EventType.BUTTON_PRESS:
        log(button=ev.button, at=[int(ev.x_root), int(ev.y_root)])


def on_scroll(_, ev):
    if ev.direction == Gdk.ScrollDirection.SMOOTH:
        _, dx, dy = ev.get_scroll_deltas()
        log(smooth=[dx, dy])
    else:
        log(scroll=ev.direction.value_nick)


def on_key(_, ev):
    log(key=Gdk.keyval_name(ev.keyval), state=int(ev.state))
    return False


win.connect("motion-notify-event", on_motion)
# The pointer's first arrival comes as an enter, not a motion.
win.connect("enter-notify-event", on_motion)
area.connect("enter-notify-event", on_motion)
win.connect("button-press-event", on_button)
win.connect("scroll-event", on_scroll)
win.connect("key-press-event", on_key)
entry.connect("changed", lambda e: log(text=e.get_text()))
def on_configure(_, ev):
    size = [ev.width, ev.height]
    if size != last.get("size"):
        last["size"] = size
        log(size=size)
    return False


win.connect("configure-event", on_configure)
win.connect("focus-in-event", lambda *_: log(focus=True))
win.connect("destroy", Gtk.main_quit)
win.show_all()
win.maximize()
entry.grab_focus()
Gtk.main()
