"""The test session's keyring (scripts/with-test-session): lock it as a user would, and unlock it
without a prompt with the session's password (gnome-keyring's own interface)."""
import gi

gi.require_version("Secret", "1")
from gi.repository import Gio, GLib, Secret  # noqa: E402

PASSWORD = b"brindlex-test"


def default_collection():
    service = Secret.Service.get_sync(Secret.ServiceFlags.NONE, None)
    return service, Secret.Collection.for_alias_sync(service, "default", Secret.CollectionFlags.NONE, None)


def lock():
    service, collection = default_collection()
    service.lock_sync([collection], None)
    return collection.get_object_path()


def unlock(path):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    opened = bus.call_sync(
        "org.freedesktop.secrets",
        "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service",
        "OpenSession",
        GLib.Variant("(sv)", ("plain", GLib.Variant("s", ""))),
        None,
        Gio.DBusCallFlags.NONE,
        5000,
        None,
    )
    session = opened.unpack()[1]
    bus.call_sync(
        "org.freedesktop.secrets",
        "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        GLib.Variant("(o(oayays))", (path, (session, b"", PASSWORD, "text/plain"))),
        None,
        Gio.DBusCallFlags.NONE,
        5000,
        None,
    )


def locked():
    _, collection = default_collection()
    return collection.get_locked()
