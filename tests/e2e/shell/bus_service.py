"""A stand-in D-Bus service of the test session: one object under a well-known name, served from a
thread of its own. Subclasses answer calls in _on_call (and properties in _on_get)."""
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


class BusService:
    def __init__(self, name, path, interface_xml, what):
        self.name, self.path, self.interface_xml, self.what = name, path, interface_xml, what
        self.lock = threading.Lock()
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        if not self.ready.wait(10):
            raise AssertionError(f"the stand-in {self.what} did not start")
        return self

    def _run(self):
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(self.interface_xml).interfaces[0]
        self.bus.register_object(self.path, info, self._on_call, self._on_get, None)
        Gio.bus_own_name_on_connection(
            self.bus, self.name, Gio.BusNameOwnerFlags.NONE, lambda *a: self.ready.set(), None
        )
        self.loop.run()

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        invocation.return_value(None)

    def _on_get(self, connection, sender, path, interface, name):
        return None

    def stop(self):
        self.loop.quit()
