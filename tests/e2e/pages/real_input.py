"""Real pointer clicks on page elements and the real GTK file chooser, driven with xdotool.

The web view opens its file chooser only for a click the user made, so these clicks go through
the X server (XTest), never through script.
"""
import json
import subprocess
import time

from brindlex_control import ProgramError, machine_bound, wait_until
from shell_e2e import xdotool

CHOOSER_TITLE = "Select File"  # the title WebKitGTK gives the chooser of a single-file input

# Records, in the page, which element got each trusted mouse press (once per page load).
WATCH_PRESSES = """
  if (!window.__e2ePresses) {
    window.__e2ePresses = [];
    document.addEventListener('mousedown', (e) => {
      if (e.isTrusted) window.__e2ePresses.push(e.target.id || e.target.tagName);
    }, true);
  }
  window.__e2ePresses.length = 0;
  return true;
"""


def element_centre(app, element_id, timeout=5):
    """The element's centre on the screen (scrolled into view first), once it is laid out."""
    script = f"""
      const e = document.getElementById({json.dumps(element_id)});
      e.scrollIntoView({{block: 'center'}});
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return null;
      return {{x: Math.round(r.left + Math.min(r.width / 2, 40)), y: Math.round(r.top + r.height / 2)}};
    """
    box = wait_until(lambda: app.eval("main", script), timeout=timeout, what=f"#{element_id} on screen")
    window = app.state()["main"]
    return window["x"] + box["x"], window["y"] + box["y"]


def real_click(app, element_id, attempts=3):
    """Moves the pointer onto the element, waits until the page has seen it there, and clicks;
    tries again when the press reached some other element (a motion the page had not taken yet)."""
    pressed = []
    for _ in range(attempts):
        x, y = element_centre(app, element_id)
        app.eval("main", WATCH_PRESSES)
        xdotool("mousemove", str(x), str(y))  # no --sync: it waits for a move, and the pointer may be there already
        hovered = f"return !!document.querySelector({json.dumps('#' + element_id + ':hover')})"
        try:
            wait_until(lambda: app.eval("main", hovered), timeout=3, what=f"the pointer over #{element_id}")
        except ProgramError:
            xdotool("mousemove", str(x + 1), str(y))  # a second motion event
        xdotool("click", "1")
        try:
            pressed = wait_until(lambda: app.eval("main", "return window.__e2ePresses"), timeout=5,
                                 what=f"the press on #{element_id}")
        except ProgramError:
            pressed = []  # the press reached no element of the page (a window not yet taking events)
        if pressed == [element_id]:
            return
        time.sleep(machine_bound(0.3))
    raise ProgramError(f"the clicks on #{element_id} reached {pressed!r}")


def chooser_windows():
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{CHOOSER_TITLE}$"],
                           capture_output=True, text=True)
    return found.stdout.split()


def choose_file(app, element_id, path, timeout=20):
    """Clicks the element (a file input, or a button that opens one) and picks PATH in the
    file chooser that opens: Ctrl+L, the path typed, Return. Waits for the chooser to close."""
    if chooser_windows():
        raise ProgramError("a file chooser is already open")
    real_click(app, element_id)
    dialog = wait_until(chooser_windows, timeout=timeout, interval=0.1, what="the file chooser")[0]
    time.sleep(machine_bound(0.3))  # let the dialog take its first focus before keys arrive
    xdotool("windowfocus", "--sync", dialog)
    xdotool("key", "--clearmodifiers", "ctrl+l")
    time.sleep(machine_bound(0.2))
    xdotool("type", "--delay", "8", path)
    time.sleep(machine_bound(0.3))  # the location entry completes as it is typed
    xdotool("key", "Return")
    wait_until(lambda: not chooser_windows(), timeout=timeout, interval=0.1, what="the file chooser to close")
