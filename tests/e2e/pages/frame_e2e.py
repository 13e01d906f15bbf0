#!/usr/bin/python3
"""The main window's frame end to end: the real program under Xvfb, its real page served through
the program's scheme and bridge.

    frame_e2e.py --program PATH --out DIR {frame|scaled}

frame   the frame's parts and look, a real click on every navigation item, the version line
        filled by the program itself, the guide link handed to the system browser, and
        screenshots of the main window at each layout width and of each panel (kept in DIR as
        frame-<width>.png and frame-panel-<panel>.png); the looks at the window's own sizes
        (frame-looks-<width>x<height>.png): segment labels whole, quick controls in line, the
        result panel apart from the row under it, long outside texts wrapped, a readable hovered
        Stop and a dark template chooser list; what assistive technology reads (the accessibility
        tree over AT-SPI: the navigation's names without their symbols, the subtabs', no unnamed
        Tab stop) and every text of every panel, the Stop label too, at 4.5:1 on its ground
scaled  GDK_SCALE=2 on a screen of its own of 1920 × 1080 (960 × 540 logical) under openbox with a
        panel's room kept free (without a window manager where openbox is missing): the window's
        smallest size and the whole window with its frame inside the work area, also after the work
        area shrinks, every panel's last row and the version line shown (frame-scaled-<panel>.png)

Run inside scripts/with-test-session; exits 77 (skipped) without a display.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import (
    Brindlex,
    ProgramError,
    check,
    check_equal,
    fake_browser,
    machine_bound,  # noqa: E402
    read_opened,
    scenario_main,
    screenshot,
    wait_until,
    xdotool,
)
from real_input import element_centre  # noqa: E402

GUIDE_URL = "https://brindlex.app/guide/"
PANELS = ["home", "templates", "snippets", "vocabulary", "ai", "backup"]
# The widths the main window is shot at: wide, the window's default and smallest widths, then one
# width inside each narrower layout.
WIDTHS = [1280, 980, 840, 800, 700, 540]
HEIGHT = 700

FRAME_STATE = """
  const css = (e) => getComputedStyle(e);
  const nav = document.getElementById('side-nav');
  return {
    items: [...nav.querySelectorAll('.nav-item')].map((b) => b.textContent),
    labels: [...nav.querySelectorAll('.nav-label')].map((p) => p.textContent),
    active: [...nav.querySelectorAll('.nav-item.is-active')].map((b) => b.dataset.panel),
    current: [...nav.querySelectorAll('.nav-item[aria-current=page]')].map((b) => b.dataset.panel),
    shown: [...document.querySelectorAll('main.content > section.panel')]
      .filter((p) => css(p).display !== 'none').map((p) => p.id),
    version: document.getElementById('app-version').textContent,
    settingsError: document.getElementById('settings-error').hidden,
    ground: css(document.body).backgroundColor,
    accent: css(nav.querySelector('.nav-item.is-active')).color,
    title: css(document.querySelector('.titlebar')).height,
    direction: css(nav).flexDirection,
    width: window.innerWidth,
    fonts: document.fonts.size,
  };
"""


# The window's own sizes: the default and the smallest.
LOOK_SIZES = [(1280, 800), (840, 560)]

# What can go wrong in the looks at one size, measured in the page.
LOOKS = """
  const box = (e) => e.getBoundingClientRect();
  const cut = [...document.querySelectorAll('.segment')].filter((e) => e.scrollWidth > e.clientWidth)
    .map((e) => e.textContent);
  const [mode, template] = document.querySelectorAll('.quick-controls .quick-label');
  const row = document.getElementById('result-display-toggle').closest('.launch-at-login-setting');
  return {
    cut,
    columns: getComputedStyle(document.querySelector('.quick-controls')).gridTemplateColumns.split(' ').length,
    labels: [box(mode).top, box(template).top],
    controls: [box(document.getElementById('cleanup-toggle')).top,
               box(document.getElementById('active-template-select')).top],
    resultGap: box(row).top - box(document.getElementById('result-panel')).bottom,
  };
"""

# One unbroken run of outside text in the lines of the Home panel; answers the sideways overflow.
LONG_TEXTS = """
  const text = 'unbroken'.repeat(60);
  for (const id of ['settings-error', 'error-message', 'result-text', 'near-miss-text', 'hotkey-error']) {
    const e = document.getElementById(id);
    e.textContent = text;
    e.hidden = false;
  }
  document.getElementById('near-miss').hidden = false;
  document.getElementById('hotkey-setting').hidden = false;
  const content = document.querySelector('.content');
  return content.scrollWidth - content.clientWidth;
"""


def contrast(a, b):
    """The WCAG contrast ratio of two computed "rgb(r, g, b)" colours."""

    def luminance(rgb):
        values = [int(v) / 255 for v in rgb[rgb.index("(") + 1 : rgb.index(")")].split(",")[:3]]
        r, g, b_ = [c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4 for c in values]
        return 0.2126 * r + 0.7152 * g + 0.0722 * b_

    high, low = sorted([luminance(a), luminance(b)], reverse=True)
    return (high + 0.05) / (low + 0.05)


# The page tests' contrast reader (tests/pages/lib/contrast_scan.mjs), run in the web view here.
CONTRAST_SCAN = (
    open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "pages", "lib", "contrast_scan.mjs"))
    .read()
    .replace("export function", "function")
)


def low_contrast(app):
    """The texts of the page shown now that miss WCAG AA: 4.5:1, 3:1 for large text."""
    found = app.eval("main", CONTRAST_SCAN + "\nreturn textContrasts('.app-shell');")
    return len(found), [
        f"\"{t['text']}\" ({t['id'] or t['className']}) {t['ratio']:.2f}:1"
        for t in found
        if t["ratio"] < (3 if t["large"] else 4.5)
    ]


def accessible(pid, roles):
    """(role, name, focusable) of every object of the program's accessibility tree whose role is
    one of `roles`, read over AT-SPI in tree order."""
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    desktop = Atspi.get_desktop(0)
    found = []

    def walk(node, depth):
        if depth > 60:
            return
        role = node.get_role_name()
        if role in roles:
            found.append((role, node.get_name(), node.get_state_set().contains(Atspi.StateType.FOCUSABLE)))
        for i in range(node.get_child_count()):
            child = node.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

    for i in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(i)
        if program is not None and program.get_process_id() == pid:
            walk(program, 0)
    return found


def pixels(state):
    """The main window's pixels as RGB triples, row by row."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    pixbuf = Gdk.pixbuf_get_from_window(
        Gdk.get_default_root_window(), state["x"], state["y"], state["width"], state["height"]
    )
    data, stride, step = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return [
        data[y * stride + x * step : y * stride + x * step + 3]
        for y in range(pixbuf.get_height())
        for x in range(pixbuf.get_width())
    ]


def check_looks(app, out, width, height):
    wid = str(app.state()["main"]["xid"])
    xdotool("windowsize", wid, str(width), str(height))
    wait_until(
        lambda: app.eval("main", "return [innerWidth, innerHeight]") == [width, height],
        what=f"the page at {width}×{height}",
    )
    size = f"{width}x{height}"
    looks = app.eval("main", LOOKS)
    check_equal(looks["cut"], [], f"segment labels cut at {size}")
    if looks["columns"] == 2:
        check_equal(looks["labels"][0], looks["labels"][1], f"the quick labels in line at {size}")
        check_equal(looks["controls"][0], looks["controls"][1], f"the quick controls in line at {size}")
    check(looks["resultGap"] >= 12, f"the result panel {looks['resultGap']} px from the row under it at {size}")

    # The template chooser's list box opens dark, like the page: the pixels inside it that changed.
    window = app.state()["main"]
    before = pixels(window)
    x, y = element_centre(app, "active-template-select")
    xdotool("mousemove", str(x), str(y))
    xdotool("click", "1")
    box = wait_until(
        lambda: app.eval(
            "main",
            """
      const box = document.getElementById('active-template-select-list');
      if (box.hidden) return null;
      const r = box.getBoundingClientRect();
      return [Math.floor(r.left), Math.floor(r.top), Math.ceil(r.right), Math.ceil(r.bottom)];""",
        ),
        what=f"the list box open at {size}",
    )
    app.painted("main")
    width_px = window["width"]
    inside = lambda i: box[0] <= i % width_px < box[2] and box[1] <= i // width_px < box[3]  # noqa: E731
    changed = wait_until(
        lambda: (lambda c: c if len(c) > 200 else None)(
            [p for i, (p, q) in enumerate(zip(pixels(window), before)) if p != q and inside(i)]
        ),
        what=f"the list box painted at {size}",
    )
    xdotool("key", "Escape")
    check(len(changed) > 200, f"the list box opened at {size} ({len(changed)} pixels changed)")
    brightness = sum(sum(p) for p in changed) / (3 * 255 * len(changed))
    check(brightness < 0.4, f"the list box is dark at {size}: mean brightness {brightness:.2f}")

    # The hovered Stop keeps its text readable.
    app.eval(
        "main",
        """
      const b = document.getElementById('record-button');
      b.classList.add('is-recording');
      b.textContent = 'Stop';
      return true;
    """,
    )
    x, y = element_centre(app, "record-button")
    xdotool("mousemove", str(x), str(y))
    wait_until(
        lambda: app.eval("main", "return !!document.querySelector('#record-button:hover')"),
        what="the pointer over Stop",
    )
    colours = """
      const s = getComputedStyle(document.getElementById('record-button'));
      return [s.color, s.backgroundColor];
    """
    # The hover ground once its transition has ended.
    text, ground = wait_until(
        lambda: (lambda c: c if c[1] == "rgb(205, 250, 160)" else None)(app.eval("main", colours)),
        what="the hover look of Stop",
    )
    check(contrast(text, ground) >= 4.5, f"hovered Stop at {size}: {text} on {ground}")

    overflow = app.eval("main", LONG_TEXTS)
    check_equal(overflow, 0, f"sideways overflow of long texts at {size}")
    app.eval("main", "document.querySelector('.content').scrollTo(0, 0); return true")
    app.painted("main")
    screenshot(app.state()["main"], os.path.join(out, f"frame-looks-{size}.png"))
    app.eval(
        "main",
        """
      const b = document.getElementById('record-button');
      b.classList.remove('is-recording');
      b.textContent = 'Record';
      return true;
    """,
    )


def scenario_frame(program, out):
    desktop_env, opened_record = fake_browser(out)
    app = Brindlex(program, out, name="frame")
    app.extra_env = desktop_env
    app.start()
    try:
        app.wait_loaded()
        state = app.eval("main", FRAME_STATE)
        check_equal(
            state["items"],
            [
                "\U0001F399 Home",
                "\U0001F4C4 Templates",
                "\u2702\uFE0F Snippets",
                "\U0001F524 Vocabulary",
                "\U0001F916 AI & API",
                "\U0001F4BE Backup",
            ],
            "navigation items",
        )
        check_equal(state["labels"], ["Dictate", "Library", "Preferences"], "navigation group labels")
        check_equal(
            (state["active"], state["current"], state["shown"]),
            (["home"], ["home"], ["panel-home"]),
            "Home is current at start",
        )
        check_equal(state["ground"], "rgb(13, 20, 34)", "page ground")
        check_equal(state["accent"], "rgb(185, 242, 124)", "accent of the current item")
        check_equal(state["title"], "58px", "title bar height")
        check_equal(state["fonts"], 0, "no web fonts")

        # The version line comes from the program itself, 4 s after start.
        version = wait_until(
            lambda: app.eval("main", "return document.getElementById('app-version').textContent"),
            timeout=20,
            what="the version line",
        )
        check_equal(version, "Brindlex v0.4.7", "version line")

        # A real click on each item switches to its panel.
        window = app.state()["main"]
        for panel in PANELS[1:] + PANELS[:1]:
            box = app.eval(
                "main",
                f"""
              const r = document.querySelector('.nav-item[data-panel="{panel}"]').getBoundingClientRect();
              return {{x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}};
            """,
            )
            xdotool("mousemove", str(window["x"] + box["x"]), str(window["y"] + box["y"]))
            xdotool("click", "1")
            wait_until(
                lambda: app.eval("main", FRAME_STATE)["shown"] == [f"panel-{panel}"],
                what=f"the {panel} panel after a click",
            )
            now = app.eval("main", FRAME_STATE)
            check_equal((now["active"], now["current"]), ([panel], [panel]), f"current item after clicking {panel}")
            app.painted("main")
            screenshot(app.state()["main"], os.path.join(out, f"frame-panel-{panel}.png"))

        # What assistive technology reads: the navigation's names carry no symbol, the subtabs are
        # named as they read, and no unnamed object takes the focus. Every text stands at 4.5:1.
        nav_names = ["Home", "Templates", "Snippets", "Vocabulary", "AI & API", "Backup"]
        tree = wait_until(
            lambda: (lambda t: t if [n for r, n, _ in t if r == "push button"][:6] == nav_names else None)(
                accessible(app.process.pid, {"push button"})
            ),
            what="the navigation's names over AT-SPI",
        )
        check_equal([n for _, n, _ in tree][:6], nav_names, "the navigation's accessible names")
        for panel in PANELS:
            app.eval("main", f"document.querySelector('.nav-item[data-panel=\"{panel}\"]').click(); return true")
            app.painted("main")
            if panel == "templates":
                tabs = wait_until(
                    lambda: [n for _, n, _ in accessible(app.process.pid, {"page tab"})] or None,
                    what="the Templates subtabs over AT-SPI",
                )
                check_equal(tabs, ["My templates", "Template library", "New template"], "the subtabs' names")
            unnamed = [
                (r, n)
                for r, n, focusable in accessible(app.process.pid, {"panel", "list", "section"})
                if focusable and not n
            ]
            check_equal(unnamed, [], f"unnamed Tab stops in {panel}")
            read, low = low_contrast(app)
            check(read > 10, f"{read} texts read in {panel}")
            check_equal(low, [], f"texts under 4.5:1 in {panel}")
        app.eval(
            "main",
            """
          const b = document.getElementById('record-button');
          b.classList.add('is-recording');
          b.textContent = 'Stop';
          return true;
        """,
        )
        app.eval("main", "document.querySelector('.nav-item[data-panel=\"home\"]').click(); return true")
        check_equal(low_contrast(app)[1], [], "texts under 4.5:1 on Home while recording")
        app.eval(
            "main",
            """
          const b = document.getElementById('record-button');
          b.classList.remove('is-recording');
          b.textContent = 'Record';
          return true;
        """,
        )

        # The guide link opens the guide in the system browser; the window stays on its page.
        box = app.eval(
            "main",
            """
          const r = document.getElementById('guide-link').getBoundingClientRect();
          return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
        """,
        )
        xdotool("mousemove", str(window["x"] + box["x"]), str(window["y"] + box["y"]))
        xdotool("click", "1")
        opened = wait_until(lambda: read_opened(opened_record), what="the guide handed to the system browser")
        check_equal(opened, [GUIDE_URL], "addresses given to the system browser")
        time.sleep(0.3)
        check_equal(app.state()["main"]["uri"], "brindlex://localhost/index.html", "address after the guide link")
        check(app.eval("main", FRAME_STATE)["settingsError"], "no error after opening the guide")

        # The main window at each width.
        wid = str(app.state()["main"]["xid"])
        xdotool("windowmove", wid, "0", "0")
        for width in WIDTHS:
            xdotool("windowsize", wid, str(width), str(HEIGHT))
            wait_until(lambda: app.eval("main", "return window.innerWidth") == width, what=f"the page at {width} px")
            app.painted("main")
            shown = app.eval("main", FRAME_STATE)
            check_equal(shown["direction"], "column" if width > 720 else "row", f"navigation layout at {width} px")
            wait_until(
                lambda: screenshot(app.state()["main"], os.path.join(out, f"frame-{width}.png")) > 3,
                what=f"the main window showing the page at {width} px (more than 3 distinct colours)",
            )
        for width, height in LOOK_SIZES:
            check_looks(app, out, width, height)
        check(app.alive(), "still running")
    finally:
        app.stop()


# Every panel at the window's size: after a scroll of the content to its end, how far the panel's
# last row and the version line reach past the page's bottom, and the sideways overflow.
PANELS_FIT = """
  const content = document.querySelector('.content');
  const shown = [];
  for (const item of document.querySelectorAll('.nav-item[data-panel]')) {
    item.click();
    content.scrollTop = content.scrollHeight;
    const panel = document.getElementById(`panel-${item.dataset.panel}`);
    const rows = [...panel.children].filter((e) => e.getClientRects().length > 0);
    shown.push({
      panel: item.dataset.panel,
      lastRowBelow: Math.round(rows.at(-1).getBoundingClientRect().bottom - innerHeight),
      versionBelow: Math.round(document.getElementById('app-version').getBoundingClientRect().bottom - innerHeight),
      sideways: document.documentElement.scrollWidth - innerWidth,
    });
  }
  document.querySelector('.nav-item[data-panel="home"]').click();
  content.scrollTop = 0;
  return {size: [innerWidth, innerHeight], panels: shown};
"""


def own_display(width, height, log):
    """An Xvfb of its own with one screen of `width` × `height`; answers the process and its display name."""
    import select

    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=log,
        stderr=log,
    )
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], machine_bound(60))
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            xvfb.kill()
            raise ProgramError("the scaled screen's Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


# openbox keeps a panel's room at the screen's bottom out of the work area (_NET_WORKAREA).
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>72</bottom><left>0</left><right>0</right></margins>
</openbox_config>
"""


def xprop(env, *args):
    return subprocess.run(["xprop", *args], env=env, check=True, capture_output=True, text=True).stdout


def cardinals(text):
    """The numbers of an xprop CARDINAL property; none where it is not set."""
    return [int(n) for n in re.findall(r"\d+", text.split("=", 1)[1])] if "=" in text else []


def window_manager(env, out, log):
    """openbox on env's display, once it manages windows (its _NET_SUPPORTING_WM_CHECK window and
    the work area on the root window); None where openbox is not installed."""
    if not shutil.which("openbox"):
        return None
    config = os.path.join(out, "openbox-rc.xml")
    with open(config, "w") as f:
        f.write(OPENBOX_RC)
    wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", config], env=env, stdout=log, stderr=log)

    def managing():
        if wm.poll() is not None:
            raise ProgramError(f"openbox ended at start ({wm.returncode})")
        return "window id #" in xprop(env, "-root", "_NET_SUPPORTING_WM_CHECK") and cardinals(
            xprop(env, "-root", "_NET_WORKAREA")
        )

    try:
        wait_until(managing, timeout=20, what="openbox managing the scaled screen")
    except BaseException:
        wm.kill()
        wm.wait()
        raise
    return wm


def frame_extents(xid, env):
    """The window manager's frame around the window: left, right, top, bottom; none without one."""
    return tuple(cardinals(xprop(env, "-id", xid, "_NET_FRAME_EXTENTS"))[:4]) or (0, 0, 0, 0)


def framed_box(xid, env):
    """The window with its window manager's frame (_NET_FRAME_EXTENTS): x, y, width, height."""
    info = subprocess.run(["xwininfo", "-id", xid], env=env, check=True, capture_output=True, text=True).stdout
    field = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in info.splitlines() if ":" in line)}
    x, y, width, height = (int(field[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
    left, right, top, bottom = frame_extents(xid, env)
    return x - left, y - top, width + left + right, height + top + bottom


def shoot_display(display, box, path):
    """A screenshot of `box` (x, y, width, height) of another X display."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    other = Gdk.Display.open(display)
    root = other.get_default_screen().get_root_window()
    Gdk.pixbuf_get_from_window(root, *box).savev(path, "png", [], [])
    other.flush()  # left open: closing a display GDK did not open first warns at length


def scenario_scaled(program, out):
    """GDK_SCALE=2 on a 1920 × 1080 screen (960 × 540 logical) under a window manager that keeps a
    panel's room free: the window's smallest size (its WM_NORMAL_HINTS) and the whole window with
    its frame stay inside the work area, and every panel reflows: its last row and the version line
    can be seen, nothing scrolls sideways (a screenshot per panel is kept as frame-scaled-<panel>.png);
    again once a taller panel shrinks the work area while the program runs."""
    log = open(os.path.join(out, "xvfb-output.log"), "ab")
    xvfb, display = own_display(1920, 1080, log)
    app = Brindlex(program, out, name="scaled")
    app.extra_env = {"DISPLAY": display, "GDK_SCALE": "2"}
    x_env = dict(os.environ, DISPLAY=display)
    wm = None
    try:
        wm = window_manager(x_env, out, log)
        # Without a window manager there is no work area but the screen.
        area = tuple(cardinals(xprop(x_env, "-root", "_NET_WORKAREA"))[:4]) or (0, 0, 1920, 1080)
        if wm:
            check(area[3] < 1080, f"a work area short of the screen: {area}")
        app.start()
        app.wait_loaded()
        xid = str(app.state()["main"]["xid"])

        def check_inside(area):
            """The framed window and its smallest size inside `area`; answers the framed window's box."""

            def inside(box):
                return (
                    box[0] >= area[0]
                    and box[1] >= area[1]
                    and box[0] + box[2] <= area[0] + area[2]
                    and box[1] + box[3] <= area[1] + area[3]
                )

            try:
                # The window manager frames and places the window after it is shown.
                wait_until(
                    lambda: inside(framed_box(xid, x_env)), timeout=20, what="the framed window in the work area"
                )
            except ProgramError:
                box = framed_box(xid, x_env)
                raise AssertionError(f"the window with its frame at {box} inside the work area {area}") from None
            left, right, top, bottom = frame_extents(xid, x_env)
            hints = xprop(x_env, "-id", xid, "WM_NORMAL_HINTS")
            found = re.search(r"minimum size: (\d+) by (\d+)", hints)
            check(found is not None, f"a minimum size in WM_NORMAL_HINTS: {hints!r}")
            smallest = (int(found.group(1)), int(found.group(2)))
            check(
                smallest[0] + left + right <= area[2] and smallest[1] + top + bottom <= area[3],
                f"the smallest size {smallest} with its frame {(left, right, top, bottom)} fits the work area {area}",
            )
            return framed_box(xid, x_env)

        x, y, width, height = check_inside(area)
        check_equal(app.eval("main", "return devicePixelRatio"), 2, "the page's pixel ratio")
        # The version line is filled 4 s after start; the page is measured with it.
        wait_until(
            lambda: app.eval("main", "return document.getElementById('app-version').textContent"),
            timeout=20,
            what="the version line",
        )

        def check_panels(fit):
            for panel in fit["panels"]:
                check(
                    panel["lastRowBelow"] <= 0 and panel["versionBelow"] <= 0 and panel["sideways"] <= 0,
                    f"{panel['panel']} at {fit['size']}: its last row and the version line shown, nothing sideways:"
                    f" {panel}",
                )

        fit = app.eval("main", PANELS_FIT)
        check(fit["size"][0] <= 960 and fit["size"][1] <= 540, f"the page inside 960 × 540: {fit['size']}")
        check_panels(fit)
        for item in PANELS:
            app.eval("main", f"document.querySelector('.nav-item[data-panel=\"{item}\"]').click(); return true")
            app.painted("main")
            shoot_display(display, (x, y, width, height), os.path.join(out, f"frame-scaled-{item}.png"))
        if wm:
            # A taller panel (a dock) appears while the program runs: the window follows the smaller work area.
            with open(os.path.join(out, "openbox-rc.xml"), "w") as f:
                f.write(OPENBOX_RC.replace("<bottom>72<", "<bottom>144<"))
            subprocess.run(["openbox", "--reconfigure"], env=x_env, check=True)
            area = tuple(
                wait_until(
                    lambda: cardinals(xprop(x_env, "-root", "_NET_WORKAREA"))[3] == 936
                    and cardinals(xprop(x_env, "-root", "_NET_WORKAREA"))[:4],
                    timeout=20,
                    what="the taller panel's work area",
                )
            )
            check_inside(area)
            # 936 device pixels are 468 logical ones; the page learns its new size a little later.
            wait_until(
                lambda: app.eval("main", "return innerHeight") <= 468,
                timeout=20,
                what="the page inside the smaller work area",
            )
            check_panels(app.eval("main", PANELS_FIT))
        check(app.alive(), "still running")
    finally:
        app.stop()
        if wm:
            wm.terminate()
            wm.wait()
        xvfb.terminate()
        xvfb.wait()
        log.close()


SCENARIOS = {"frame": scenario_frame, "scaled": scenario_scaled}


if __name__ == "__main__":
    sys.exit(scenario_main(SCENARIOS, keep=lambda name: name.startswith("frame-") and name.endswith(".png")))
