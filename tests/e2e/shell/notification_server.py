"""A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the test
session's bus: it records every notification it is sent and answers as a real server would, with
the id it shows it under (the replaced one's id when it replaces one)."""
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


class NotificationServer:
    def __init__(self):
        self.received = []  # dicts: summary, body, replaces_id, id
        self.lock = threading.Lock()
        self.next_id = 1
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        self.ready = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        if not self.ready.wait(10):
            raise AssertionError("the stand-in notification server did not start")
        return self

    def _run(self):
        self.context.push_thread_default()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0]
        self.bus.register_object("/org/freedesktop/Notifications", info, self._on_call, None, None)
        Gio.bus_own_name_on_connection(self.bus, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                                       lambda *a: self.ready.set(), None)
        self.loop.run()

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            _, replaces_id, _, summary, body, _, _, _ = params.unpack()
            with self.lock:
                shown_as = replaces_id or self.next_id
                if not replaces_id:
                    self.next_id += 1
                self.received.append({"summary": summary, "body": body, "replaces_id": replaces_id, "id": shown_as})
            invocation.return_value(GLib.Variant("(u)", (shown_as,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "brindlex tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def notifications(self):
        with self.lock:
            return list(self.received)

    def stop(self):
        self.loop.quit()
