"""A stand-in for the desktop's notification service (org.freedesktop.Notifications) on the test
session's bus: it records every notification it is sent and answers as a real server would, with
the id it shows it under (the replaced one's id when it replaces one). It can click one as a user
would (the ActionInvoked signal with the action's key)."""
import gi

gi.require_version("Gio", "2.0")
from gi.repository import GLib  # noqa: E402

from bus_service import BusService  # noqa: E402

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


class NotificationServer(BusService):
    def __init__(self):
        super().__init__(
            "org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS_XML, "notification server"
        )
        self.received = []  # dicts: summary, body, replaces_id, id, actions (key, label pairs), image_path
        self.next_id = 1

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            _, replaces_id, _, summary, body, actions, hints, _ = params.unpack()
            with self.lock:
                shown_as = replaces_id or self.next_id
                if not replaces_id:
                    self.next_id += 1
                self.received.append(
                    {
                        "summary": summary,
                        "body": body,
                        "replaces_id": replaces_id,
                        "id": shown_as,
                        "actions": list(zip(actions[::2], actions[1::2])),
                        "image_path": hints.get("image-path"),
                    }
                )
            invocation.return_value(GLib.Variant("(u)", (shown_as,)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "actions"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "brindlex tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    def invoke(self, notification_id, action_key):
        """Emits ActionInvoked for the notification shown as `notification_id` (from the service's
        own thread, as a server would)."""

        def emit():
            self.bus.emit_signal(
                None,
                self.path,
                "org.freedesktop.Notifications",
                "ActionInvoked",
                GLib.Variant("(us)", (notification_id, action_key)),
            )
            return False

        self.context.invoke_full(GLib.PRIORITY_DEFAULT, emit)

    def notifications(self):
        with self.lock:
            return list(self.received)
