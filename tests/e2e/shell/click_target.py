"""A focusable window that reports its X window id, focus changes and clicks on standard output.

    click_target.py X Y WIDTH HEIGHT
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401


def say(*words):
    print(*words, flush=True)


def main():
    x, y, width, height = (int(v) for v in sys.argv[1:5])
    window = Gtk.Window(title="click target")
    window.set_default_size(width, height)
    window.move(x, y)
    window.add(Gtk.Label(label="click target"))
    window.add_events(Gdk.EventMask.BUTTON_PRESS_MASK)
    window.connect("button-press-event", lambda w, e: say("click", int(e.x_root), int(e.y_root)))
    window.connect("focus-in-event", lambda *a: say("focus-in"))
    window.connect("focus-out-event", lambda *a: say("focus-out"))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    window.get_window().set_events(window.get_window().get_events() | Gdk.EventMask.BUTTON_PRESS_MASK)
    say("xid", window.get_window().get_xid())
    GLib.io_add_watch(
        GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, lambda *a: (Gtk.main_quit(), False)[1]
    )
    Gtk.main()


if __name__ == "__main__":
    main()
