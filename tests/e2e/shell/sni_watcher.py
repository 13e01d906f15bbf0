"""A stand-in for the desktop's StatusNotifier watcher and host: items register with it, and a
test reads their menu and clicks its entries through the dbusmenu interface."""
import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from bus_service import BusService  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


class StatusNotifierWatcher(BusService):
    def __init__(self):
        super().__init__(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, "StatusNotifier watcher"
        )
        self.items = []  # (bus name, object path)

    def _on_call(self, connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")
            with self.lock:
                self.items.append(item)
            connection.emit_signal(
                None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (item[0] + item[1],))
            )
        invocation.return_value(None)

    def _on_get(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            with self.lock:
                return GLib.Variant("as", [a + b for a, b in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    # --- what a host does with an item -------------------------------------------------

    def item(self):
        with self.lock:
            return self.items[-1] if self.items else None

    def _call(self, name, path, interface, method, args, reply_type):
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        return bus.call_sync(
            name,
            path,
            interface,
            method,
            args,
            GLib.VariantType.new(reply_type) if reply_type else None,
            Gio.DBusCallFlags.NONE,
            10000,
            None,
        )

    def item_property(self, prop):
        name, path = self.item()
        reply = self._call(
            name,
            path,
            "org.freedesktop.DBus.Properties",
            "Get",
            GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)),
            "(v)",
        )
        return reply.unpack()[0]

    def menu_entries(self):
        """[(id, label, enabled, visible)] of the item's top-level menu."""
        name, _ = self.item()
        menu_path = self.item_property("Menu")
        reply = self._call(
            name, menu_path, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))"
        )
        _, (root_id, root_props, children) = reply.unpack()
        entries = []
        for child in children:
            child_id, props, _ = child
            entries.append((child_id, props.get("label", ""), props.get("enabled", True), props.get("visible", True)))
        return entries

    def click(self, label):
        name, _ = self.item()
        menu_path = self.item_property("Menu")
        for child_id, child_label, enabled, _ in self.menu_entries():
            if child_label == label:
                self._call(
                    name,
                    menu_path,
                    "com.canonical.dbusmenu",
                    "Event",
                    GLib.Variant("(isvu)", (child_id, "clicked", GLib.Variant("i", 0), 0)),
                    None,
                )
                return
        raise AssertionError(f"no menu entry {label!r}")
