"""The test session's bus starts none of the services the tests stand in for: a notification
daemon, file manager or tray host installed on the machine would otherwise take the name first."""

import subprocess
import sys

STAND_INS = ["org.freedesktop.Notifications", "org.freedesktop.FileManager1", "org.kde.StatusNotifierWatcher"]


def bus_names(method):
    out = subprocess.run(
        [
            "gdbus",
            "call",
            "--session",
            "--dest",
            "org.freedesktop.DBus",
            "--object-path",
            "/org/freedesktop/DBus",
            "--method",
            f"org.freedesktop.DBus.{method}",
        ],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    return {name.strip(" '") for name in out.strip("()[],\n").split(",")}


activatable = bus_names("ListActivatableNames")
taken = [name for name in STAND_INS if name in activatable]
if taken:
    sys.exit(f"the test session's bus would start a service of the machine for: {', '.join(taken)}")
print("no stand-in name is activatable:", ", ".join(sorted(activatable)))
