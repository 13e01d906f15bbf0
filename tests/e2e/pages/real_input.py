"""Real pointer clicks on page elements and the real GTK file chooser, driven with xdotool.

The web view opens its file chooser only for a click the user made, so these clicks go through
the X server (XTest), never through script.
"""
import json
import subprocess
import time

from brindlex_control import ProgramError, machine_bound, wait_until, xdotool

CHOOSER_TITLE = "Select File"  # the title WebKitGTK gives the chooser of a single-file input

# Records, in the page, which element got each trusted mouse press (once per page load): the
# selector's text when the pressed element is inside the element it names, else the element's id
# or tag name.
WATCH_PRESSES = """
  if (!window.__e2ePresses) {
    window.__e2ePresses = [];
    document.addEventListener('mousedown', (e) => {
      if (!e.isTrusted) return;
      const aimed = window.__e2eAimed && e.target.closest(window.__e2eAimed);
      window.__e2ePresses.push(aimed ? window.__e2eAimed : (e.target.id || e.target.tagName));
    }, true);
  }
  window.__e2eAimed = %s;
  window.__e2ePresses.length = 0;
  return true;
"""


def element_centre(app, element_id=None, timeout=5, selector=None):
    """The centre on the screen of the element with `element_id` (or the first that `selector`
    names), once it is laid out. An element named by id is scrolled to the centre first; one named by
    a selector (a row of a long list, which a scroll would draw anew) only when it is out of view."""
    centre_always = selector is None
    selector = selector or "#" + element_id
    script = f"""
      const e = document.querySelector({json.dumps(selector)});
      if (!e) return null;
      const seen = e.getBoundingClientRect();
      if ({json.dumps(centre_always)} || seen.top < 0 || seen.bottom > innerHeight) e.scrollIntoView({{block: 'center'}});
      const r = e.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return null;
      return {{x: Math.round(r.left + Math.min(r.width / 2, 40)), y: Math.round(r.top + r.height / 2)}};
    """
    box = wait_until(lambda: app.eval("main", script), timeout=timeout, what=f"{selector} on screen")
    window = app.state()["main"]
    return window["x"] + box["x"], window["y"] + box["y"]


def real_click(app, element_id=None, attempts=3, selector=None):
    """Moves the pointer onto the element (by id, or the first that `selector` names), waits until
    the page has seen it there, and clicks; tries again when the press reached some other element
    (a motion the page had not taken yet)."""
    aimed = selector or "#" + element_id
    expected = [element_id] if selector is None else [selector]
    pressed = []
    for _ in range(attempts):
        x, y = element_centre(app, selector=aimed)
        app.eval("main", WATCH_PRESSES % json.dumps(selector))
        xdotool("mousemove", str(x), str(y))  # no --sync: it waits for a move, and the pointer may be there already
        hovered = f"return !!document.querySelector({json.dumps(aimed)})?.matches(':hover')"
        try:
            wait_until(lambda: app.eval("main", hovered), timeout=3, what=f"the pointer over {aimed}")
        except ProgramError:
            xdotool("mousemove", str(x + 1), str(y))  # a second motion event
        xdotool("click", "1")
        try:
            pressed = wait_until(
                lambda: app.eval("main", "return window.__e2ePresses"), timeout=5, what=f"the press on {aimed}"
            )
        except ProgramError:
            pressed = []  # the press reached no element of the page (a window not yet taking events)
        if pressed == expected:
            return
        time.sleep(machine_bound(0.3))
    raise ProgramError(f"the clicks on {aimed} reached {pressed!r}")


def chooser_windows():
    found = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", f"^{CHOOSER_TITLE}$"], capture_output=True, text=True
    )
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


# Root windows shown on the screen: {id: (x, y, width, height)}.
def shown_windows():
    listing = subprocess.run(["xwininfo", "-root", "-children"], check=True, capture_output=True, text=True).stdout
    found = {}
    for line in listing.splitlines():
        line = line.strip()
        if not line.startswith("0x"):
            continue
        xid = line.split()[0]
        info = subprocess.run(["xwininfo", "-id", xid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" not in info:
            continue
        field = {k.strip(): v.strip() for k, v in (l.split(":", 1) for l in info.splitlines() if ":" in l)}
        found[xid] = tuple(int(field[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    return found
