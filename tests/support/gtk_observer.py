#!/usr/bin/python3
"""A maximised native GTK 3 window with a text entry that has the focus. Writes one JSON line
per event it receives to the file given as its only argument:
  {"ready": true}
  {"motion": [X, Y]}                     pointer position on the screen
  {"button": N, "at": [X, Y]}            a press
  {"scroll": "up|down|left|right"}       from the scroll deltas
  {"key": "Control_L", "state": N}       a key press: keysym name, modifier mask
  {"text": "..."}                        the entry's text after each change
Run it with GDK_BACKEND=wayland; it ends on SIGTERM or after 120 s."""
import json, sys
import gi
gi.require_version("Gtk", "3.0"); gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, GLib

out = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
def log(**fields):
    out.write(json.dumps(fields, ensure_ascii=False) + "\n")

win = Gtk.Window(title="observer")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
entry = Gtk.Entry()
area = Gtk.EventBox()
box.pack_start(entry, False, False, 0)
box.pack_start(area, True, True, 0)
win.add(box)
win.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
               Gdk.EventMask.SMOOTH_SCROLL_MASK | Gdk.EventMask.KEY_PRESS_MASK)
area.add_events(Gdk.EventMask.POINTER_MOTION_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
                Gdk.EventMask.SMOOTH_SCROLL_MASK)
last = {"m": None}

def on_motion(w, ev):
    p = (int(ev.x_root), int(ev.y_root))
    if p != last["m"]:
        last["m"] = p
        log(motion=list(p))

def on_button(w, ev):
    if ev.type == Gdk.EventType.BUTTON_PRESS:
        log(button=ev.button, at=[int(ev.x_root), int(ev.y_root)])

def on_scroll(w, ev):
    # Desktops differ in discrete steps; the smooth deltas every one sends carry the direction.
    ok, dx, dy = ev.get_scroll_deltas()
    if not ok or (dx == 0 and dy == 0):
        return True
    if abs(dy) >= abs(dx):
        log(scroll="down" if dy > 0 else "up")
    else:
        log(scroll="right" if dx > 0 else "left")
    return True

def on_key(w, ev):
    log(key=Gdk.keyval_name(ev.keyval), state=int(ev.state) & 0xff)
    return False

win.connect("motion-notify-event", on_motion)
win.connect("button-press-event", on_button)
win.connect("scroll-event", on_scroll)
win.connect("key-press-event", on_key)
entry.connect("changed", lambda e: log(text=e.get_text()))
win.connect("destroy", Gtk.main_quit)
# Keys that would move the focus out of the entry or close the window stay in it.
entry.connect("key-press-event", lambda e, ev: Gdk.keyval_name(ev.keyval) in ("Tab", "Escape", "F11"))
# Ready once the window is maximised (a seat with no keyboard yet gives no focus to wait for).
def on_state(w, ev):
    if ev.new_window_state & Gdk.WindowState.MAXIMIZED and not shown["ready"]:
        shown["ready"] = True
        log(ready=True)
    return False
shown = {"ready": False}
win.connect("window-state-event", on_state)
win.set_default_size(1280, 800)
win.show_all()
win.maximize()
entry.grab_focus()
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
