#!/usr/bin/python3
"""End-to-end checks of the desktop shell: the real program under Xvfb with its own data folder.

    shell_e2e.py --program PATH --target PATH --out DIR {pages|lifecycle|hud|startup_error|notify|session_end}

Run inside scripts/with-test-session (X display and a private session bus); exits 77 (skipped)
without a display.
"""
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from brindlex_control import (
    BRIDGE,
    Brindlex,
    SETTLE,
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
from key_grabber import KeyGrabber  # noqa: E402

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 800

PAGE_COMMANDS = sorted(
    """
get_provider get_cleanup_mode get_active_template get_result_display get_snippets get_templates get_vocabulary
get_active_hotkey set_hotkey begin_hotkey_capture end_hotkey_capture start_recording stop_recording insert_template save_api_key clear_api_key set_provider
api_key_status get_api_health add_vocab_word add_vocab_words remove_vocab_word add_correction remove_correction
vocabulary_reach save_snippet delete_snippet save_template delete_template copy_template set_cleanup_mode
get_groq_stt_mode set_groq_stt_mode set_result_display set_active_template export_settings show_settings_file
copy_settings paste_settings import_settings fetch_library_catalog install_library_pack install_library_selection
copy_diagnostic_report send_diagnostic_report""".split()
)
TEST_COMMANDS = ["test_hook_echo", "test_hook_fail", "test_hook_later", "test_hook_task_echo"]


def screen_pixels(state):
    """What the screen shows in the rectangle of `state` (x, y, width, height): a function from a
    point in it to its (r, g, b)."""
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    pixbuf = Gdk.pixbuf_get_from_window(
        Gdk.get_default_root_window(), state["x"], state["y"], state["width"], state["height"]
    )
    data, stride, step = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    return lambda x, y: tuple(data[y * stride + x * step : y * stride + x * step + 3])


def screen_composited():
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    return Gdk.Screen.get_default().is_composited()


def bounding_shape(xid):
    """The extents of a window's bounding shape (X Shape extension) as (width, height, x, y); None
    when it has none."""
    info = subprocess.run(["xwininfo", "-shape", "-id", str(xid)], check=True, capture_output=True, text=True).stdout
    for line in info.splitlines():
        found = re.search(r"(\d+)x(\d+)([+-]\d+)([+-]\d+)", line)
        if "window shape extents" in line.lower():  # xwininfo's name for the bounding shape
            if not found:
                raise AssertionError(f"unreadable shape extents: {info}")
            return tuple(int(v) for v in found.groups())
    return None


# --- scenarios -----------------------------------------------------------------------------


def scenario_pages(program, out):
    desktop_env, opened_record = fake_browser(out)
    app = Brindlex(program, out, name="pages")
    app.extra_env = desktop_env
    app.start()
    try:
        state = app.wait_loaded()
        state = app.state()
        check_equal(state["main"]["uri"], "brindlex://localhost/index.html", "main page address")
        check_equal(state["hud"]["uri"], "brindlex://localhost/hud.html", "HUD page address")
        check(state["main"]["visible"], "the main window is shown at start")
        check(not state["hud"]["visible"], "the HUD is hidden at start")
        check_equal(app.eval("main", "return document.title"), "Brindlex", "main page title")
        check_equal(app.eval("hud", "return document.title"), "Brindlex listening", "HUD page title")

        served = app.eval(
            "main",
            SETTLE
            + """
          const sheet = document.querySelector('link[rel="stylesheet"]').href;
          const script = document.querySelector('script[type="module"]').src;
          const page = await fetch('/index.html');
          return {
            csp: page.headers.get('content-security-policy'),
            html: page.headers.get('content-type'),
            css: (await fetch(sheet)).headers.get('content-type'),
            js: (await fetch(script)).headers.get('content-type'),
            sheets: document.styleSheets.length,
            root: (await (await fetch('/')).text()) === (await (await fetch('/index.html')).text()),
            unknown: (await (await fetch('/no/such/page')).text()) === (await (await fetch('/index.html')).text()),
          };
        """,
        )
        check(served["csp"] and "script-src 'self'" in served["csp"], f"pages carry a CSP header: {served}")
        check(served["html"].startswith("text/html"), f"HTML content type: {served}")
        check(served["css"].startswith("text/css"), f"CSS content type: {served}")
        check(served["js"].startswith("text/javascript"), f"script content type: {served}")
        check(served["sheets"] >= 1, "the style sheet is applied")
        check(served["root"], "the root path serves the main page")
        check(served["unknown"], "an unknown path serves the main page")

        calls = app.eval(
            "main",
            BRIDGE
            + SETTLE
            + """
          return {
            echo: await settle(m.invoke('test_hook_echo', {text: 'h\u00e9llo "quoted" \u2028 </script>'})),
            fail: await settle(m.invoke('test_hook_fail', {text: 'Could not save snippets: disk full'})),
            task: await settle(m.invoke('test_hook_task_echo', {text: 'from a task'})),
            later: await settle(m.invoke('test_hook_later', {text: 'answered later'})),
            missing: await settle(m.invoke('test_hook_echo', {})),
            wrong: await settle(m.invoke('test_hook_echo', {text: null})),
            unknown: await settle(m.invoke('test_hook_ech0', {})),
            version: await settle(m.invoke('plugin:app|version')),
            denied: await settle(m.invoke('plugin:window|close')),
            opener: await settle(m.invoke('plugin:opener|open_url', {url: 'file:///etc/passwd'})),
            raw: await window.webkit.messageHandlers.brindlex.postMessage({cmd: 'test_hook_echo', args: {text: 'raw'}}),
          };
        """,
        )
        check_equal(calls["echo"], {"ok": True, "v": 'h\u00e9llo "quoted" \u2028 </script>'}, "resolve")
        check_equal(
            calls["fail"], {"ok": False, "e": "Could not save snippets: disk full"}, "reject with the bare text"
        )
        check_equal(calls["task"], {"ok": True, "v": "from a task"}, "task command")
        check_equal(calls["later"], {"ok": True, "v": "answered later"}, "command answered later")
        check_equal(
            calls["missing"],
            {
                "ok": False,
                "e": "invalid args `text` for command `test_hook_echo`: "
                "command test_hook_echo missing required key text",
            },
            "missing key",
        )
        check_equal(
            calls["wrong"],
            {
                "ok": False,
                "e": "invalid args `text` for command `test_hook_echo`: " "invalid type: null, expected a string",
            },
            "null argument",
        )
        check_equal(calls["unknown"], {"ok": False, "e": "Command test_hook_ech0 not found"}, "unknown command")
        check_equal(calls["version"], {"ok": True, "v": "0.4.7"}, "version")
        check_equal(calls["denied"], {"ok": False, "e": "Command plugin:window|close not allowed by ACL"}, "ACL")
        check_equal(calls["opener"], {"ok": False, "e": "Not allowed to open url file:///etc/passwd"}, "opener scope")
        check_equal(calls["raw"], '{"ok":true,"value":"raw"}', "the reply envelope")

        # The program's command handler holds the 45 page commands (and, in test builds, the test hooks).
        names = app.request({"op": "commands"})["names"]
        check_equal(sorted(names), sorted(PAGE_COMMANDS + TEST_COMMANDS), "registered page commands")
        real = app.eval(
            "main",
            BRIDGE
            + SETTLE
            + """
          return {
            provider: await settle(m.invoke('get_provider', {ignored: true})),
            show: await settle(m.invoke('set_result_display', {show: 'off'})),
            snippet: await settle(m.invoke('save_snippet', {trigger: 'sig'})),
          };
        """,
        )
        check_equal(real["provider"], {"ok": True, "v": "groq"}, "get_provider in a fresh data folder")
        check_equal(
            real["show"],
            {
                "ok": False,
                "e": "invalid args `show` for command `set_result_display`: "
                'invalid type: string "off", expected a boolean',
            },
            "mistyped",
        )
        check_equal(
            real["snippet"],
            {
                "ok": False,
                "e": "invalid args `expansion` for command `save_snippet`: "
                "command save_snippet missing required key expansion",
            },
            "missing",
        )
        check(
            not os.path.exists(os.path.join(app.data, "app.brindlex.desktop", "snippets.json")),
            "a refused save_snippet writes nothing",
        )

        # Events from native code reach the listeners of the page, as data.
        app.eval(
            "main",
            BRIDGE
            + """
          window.__seen = [];
          await m.listen('recording-status', (e) => window.__seen.push(e.payload));
          await m.listen('recording-error', (e) => window.__seen.push('error: ' + e.payload));
          return true;
        """,
        )
        app.request({"op": "emit", "event": "recording-status", "payload": "recording\u2026"})
        app.request({"op": "report_error", "message": 'No default microphone was found. "x" </script>'})
        seen = wait_until(
            lambda: (lambda v: v if len(v) >= 2 else None)(app.eval("main", "return window.__seen")),
            what="events in the page",
        )
        check_equal(seen, ["recording\u2026", 'error: No default microphone was found. "x" </script>'], "events")

        # Navigation lock: the view stays on the program's pages and opens no window.
        app.eval("main", "setTimeout(() => { location.href = 'https://example.com/'; }, 0); return 1")
        opened = app.eval("main", "return window.open('brindlex://localhost/hud.html') === null")
        time.sleep(0.5)
        check_equal(app.state()["main"]["uri"], "brindlex://localhost/index.html", "address after a navigation attempt")
        check(opened, "window.open opens nothing")
        check(app.eval("main", "return typeof window.__seen") == "object", "the page was not reloaded or replaced")

        # A user's click on a link meant for a new window goes to the system's handler; the view stays.
        link = app.eval(
            "main",
            """
          const a = document.createElement('a');
          a.href = 'https://brindlex.app/guide/';
          a.target = '_blank';
          a.textContent = 'guide';
          Object.assign(a.style, {position: 'fixed', left: '0px', top: '0px', width: '200px', height: '60px',
                                  display: 'block', zIndex: '99999', background: '#fff'});
          document.body.appendChild(a);
          const r = a.getBoundingClientRect();
          return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
        """,
        )
        main = app.state()["main"]
        xdotool("mousemove", str(main["x"] + link["x"]), str(main["y"] + link["y"]))
        xdotool("click", "1")
        opened = wait_until(lambda: read_opened(opened_record), what="the link handed to the system's handler")
        check_equal(opened, ["https://brindlex.app/guide/"], "addresses given to the system's handler")
        check_equal(app.state()["main"]["uri"], "brindlex://localhost/index.html", "address after the link click")
        app.eval("main", "document.querySelector('a[target=_blank]').remove(); return 1")

        colours = screenshot(app.state()["main"], os.path.join(os.path.dirname(out), "main-window.png"))
        check(colours > 3, f"the main window shows the page (distinct colours sampled: {colours})")
        check(app.alive(), "still running")
        with open(app.output_path, errors="replace") as f:
            console = f.read()
        check(
            "Refused to" not in console and "SECURITY ERROR" not in console,
            f"the pages run under their policy without violations: {console[-2000:]}",
        )
    finally:
        app.stop()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(33)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "the tray icon file is a PNG")
    width, height = struct.unpack(">II", head[16:24])
    return width, height, head[24], head[25]


def scenario_lifecycle(program, out):
    from sni_watcher import StatusNotifierWatcher

    watcher = StatusNotifierWatcher().start()
    app = Brindlex(program, out, name="lifecycle").start()
    try:
        app.wait_loaded()
        wait_until(watcher.item, what="the tray item registering with the StatusNotifier watcher")
        entries = wait_until(
            lambda: (lambda e: e if len(e) == 3 else None)(watcher.menu_entries()), what="the three tray menu entries"
        )
        check_equal(
            [(label, enabled) for _, label, enabled, _ in entries],
            [("Brindlex", False), ("Open Brindlex", True), ("Quit", True)],
            "tray menu",
        )
        icon_name = watcher.item_property("IconName")
        theme_path = watcher.item_property("IconThemePath")
        check_equal(icon_name, "brindlex-tray", "tray icon name")
        check_equal(png_size(os.path.join(theme_path, icon_name + ".png")), (32, 32, 8, 6), "tray icon: 32x32 RGBA")

        # The disabled title does nothing.
        watcher.click("Brindlex")
        time.sleep(0.3)
        check(app.alive(), "the title entry does nothing")

        # Closing the main window hides it; the process stays.
        app.request({"op": "close", "window": "main"})
        wait_until(lambda: not app.state()["main"]["visible"], what="the main window hidden after close")
        time.sleep(0.5)
        check(app.alive(), "the process keeps running after the main window closed")
        check(app.state()["main"]["loaded"], "the page lives on while hidden")

        # A second start leaves one process and brings the main window back.
        status = app.start_again()
        check_equal(status, 0, "exit status of the second start")
        wait_until(lambda: app.state()["main"]["visible"], what="the main window shown by the second start")
        check(app.alive(), "the first process still runs")
        check_equal(app.request({"op": "state"})["pid"], app.process.pid, "the same process answers")

        # "Open Brindlex" shows the hidden window again.
        app.request({"op": "close", "window": "main"})
        wait_until(lambda: not app.state()["main"]["visible"], what="hidden again")
        watcher.click("Open Brindlex")
        wait_until(lambda: app.state()["main"]["visible"], what="the main window shown by Open Brindlex")

        # "Quit" ends the process with exit code 0, also while the main window is hidden.
        app.request({"op": "close", "window": "main"})
        wait_until(lambda: not app.state()["main"]["visible"], what="hidden before quitting")
        watcher.click("Quit")
        status = app.process.wait(15)
        check_equal(status, 0, "exit code after Quit")

        log = app.log_text()
        check_equal(log.count("--- Brindlex started (Linux) ---"), 1, "start-up log lines of one run")
    finally:
        app.stop()
        watcher.stop()


def scenario_hud(program, out):
    hud_x = (SCREEN_WIDTH - 220) // 2
    hud_y = SCREEN_HEIGHT - 64 - 48
    xdotool("mousemove", "0", "0")
    target = subprocess.Popen(
        [
            sys.executable,
            os.path.join(os.path.dirname(__file__), "click_target.py"),
            str(hud_x - 200),
            str(hud_y - 88),
            "620",
            "200",
        ],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    lines = []

    def read_line(prefix):
        while True:
            line = target.stdout.readline()
            if not line:
                raise AssertionError("the click target ended")
            lines.append(line.strip())
            if line.startswith(prefix):
                return line.split()

    app = None
    try:
        target_xid = int(read_line("xid")[1])
        app = Brindlex(program, out, name="hud").start()
        app.wait_loaded()

        # The pointer stayed away from the target since before it appeared, so the focus never
        # followed the pointer into it; once focused explicitly, moving the pointer leaves the focus
        # where it is.
        xdotool("windowfocus", "--sync", str(target_xid))
        wait_until(lambda: int(xdotool("getwindowfocus")) == target_xid, what="the target window focused")
        xdotool("mousemove", str(SCREEN_WIDTH // 2), str(hud_y + 32))

        # What lies beneath the HUD's place before it shows: the click target and the edge of the main
        # window, once the main page has drawn and the screen there holds still.
        area = {"x": hud_x, "y": hud_y, "width": 220, "height": 64}
        app.painted("main")
        last = [None]

        def settled_beneath():
            pixels = screen_pixels(area)
            if pixels(2, 2) == (0, 0, 0):
                return None
            sample = [pixels(x, y) for x in range(0, 220, 6) for y in range(0, 64, 3)]
            steady, last[0] = sample == last[0], sample
            return pixels if steady else None

        beneath = wait_until(settled_beneath, what="the screen beneath the HUD drawn and still")
        app.request({"op": "hud", "show": True, "from_task": True})
        hud = wait_until(
            lambda: (lambda s: s if s["visible"] and s["mapped"] else None)(app.state()["hud"]), what="the HUD shown"
        )
        check_equal((hud["x"], hud["y"], hud["width"], hud["height"]), (hud_x, hud_y, 220, 64), "HUD placement")
        info = subprocess.run(["xwininfo", "-id", str(hud["xid"])], check=True, capture_output=True, text=True).stdout
        check(
            "Override Redirect State: yes" in info, "the HUD is an override-redirect popup (no frame, no taskbar entry)"
        )
        # Without a compositor (the test session has none) the window is cut to the pill's own
        # outline, a 92×42 stadium centred in it: around it, what lies beneath shows.
        check(not screen_composited(), "the test session runs no compositor")
        check_equal(bounding_shape(hud["xid"]), (92, 42, 64, 11), "the HUD's bounding shape")
        app.painted("hud")
        seen = screen_pixels(area)
        screenshot(area, os.path.join(os.path.dirname(out), "hud-without-compositor.png"))
        # Corners and sides of the window, and the corners of the pill's box outside its round ends.
        outside = [(1, 1), (218, 1), (1, 62), (218, 62), (32, 32), (190, 32), (64, 11), (155, 11), (64, 52), (155, 52)]
        check_equal(
            [seen(x, y) for x, y in outside],
            [beneath(x, y) for x, y in outside],
            "outside the pill the screen shows what is beneath",
        )
        inside = [(75, 32), (145, 32), (110, 14)]
        check(
            all(seen(x, y) != beneath(x, y) and max(seen(x, y)) < 64 for x, y in inside),
            f"the dark pill shows: {[seen(x, y) for x, y in inside]} over {[beneath(x, y) for x, y in inside]}",
        )

        time.sleep(0.3)
        check_equal(int(xdotool("getwindowfocus")), target_xid, "the focused window keeps the focus")
        check(not app.state()["hud"]["focused"], "the HUD has no focus")

        # A click on the HUD goes to the window beneath it.
        xdotool("click", "1")
        click = read_line("click")
        check_equal((int(click[1]), int(click[2])), (SCREEN_WIDTH // 2, hud_y + 32), "click passed through to")
        check_equal(int(xdotool("getwindowfocus")), target_xid, "focus after the click")

        # Status events, in order, move the HUD page through its looks; each look is photographed.
        # Polled until the look is there, so a HUD document still being put in place reads as no look yet.
        pill_classes = "return document.querySelector('.hud-pill')?.className.split(' ') ?? []"
        for step, (event, payload, present, absent) in enumerate(
            (
                ("recording-status", "recording\u2026", "is-listening", "is-processing"),
                ("recording-ending", 30, "is-ending", "is-processing"),
                ("recording-status", "transcribing\u2026", "is-processing", "is-listening"),
                ("recording-status", "formatting\u2026", "is-processing", "is-listening"),
            )
        ):
            app.request({"op": "emit", "event": event, "payload": payload})
            classes = wait_until(
                lambda: (lambda c: c if present in c and absent not in c else None)(app.eval("hud", pill_classes)),
                what=f"the HUD look {present} after {event} {payload!r}",
            )
            screenshot(app.state()["hud"], os.path.join(os.path.dirname(out), f"hud-{step}-{present}.png"))
            check(classes, "the HUD page has a look")

        app.request({"op": "hud", "show": False, "from_task": True})
        wait_until(lambda: not app.state()["hud"]["visible"], what="the HUD hidden")
        check("focus-out" not in lines, f"the target never lost the focus: {lines}")
    finally:
        if app:
            app.stop()
        target.stdin.close()
        target.wait(10)


class HotkeyThief(KeyGrabber):
    """Another X client that grabs the four built-in hotkeys (with the lock-key variants) first."""

    def __init__(self):
        shift, control, alt = 1, 4, 8
        super().__init__(
            [
                (keysym, modifiers)
                for keysym in (0x20, 0x5C)  # space, backslash
                for modifiers in (control | shift, control | alt)
            ]
        )


def scenario_startup_error(program, out):
    """Every built-in hotkey taken: the start-up error reaches the main page although the page was
    still loading when it was reported."""
    thief = HotkeyThief()
    app = Brindlex(program, out, name="startup-error").start()
    try:
        app.wait_loaded()
        errors = wait_until(
            lambda: [line.split("ERROR: ", 1)[1] for line in app.log_text().splitlines() if "ERROR: " in line],
            what="the start-up error in the log",
        )
        check_equal(len(errors), 1, f"one start-up error: {errors}")
        message = errors[0]
        log = app.log_text()
        check(log.index("--- Brindlex started (Linux) ---") < log.index("ERROR: "), "the start line comes first")
        wait_until(
            lambda: message in app.eval("main", "return document.body.innerText"),
            what=f"the main page showing {message!r}",
        )
        check(app.alive(), "the program keeps running without a hotkey")
    finally:
        app.stop()
        thief.close()


def fail_a_hotkey_dictation(app):
    """A hotkey press and release with nothing said (and no API key): the dictation fails. Answers
    the message the log gives for it."""
    log = app.log_text()
    errors, started = log.count("ERROR: "), log.count("recording started")
    xdotool("keydown", "ctrl+shift+space")
    try:
        wait_until(lambda: app.log_text().count("recording started") > started, what="the recording started")
    finally:
        xdotool("keyup", "space")
        xdotool("keyup", "ctrl+shift")
    lines = wait_until(
        lambda: (lambda e: e if len(e) > errors else None)(
            [line.split("ERROR: ", 1)[1] for line in app.log_text().splitlines() if "ERROR: " in line]
        ),
        what="the dictation failing",
    )
    return lines[errors]


def scenario_notify(program, out, target_program):
    """A failed hotkey dictation is shown by the desktop's notification service whenever the main
    window is not the active window: hidden, and shown but covered by the window the user dictates
    into; each notification in place of the last, with the program's icon, and a click on it
    brings the main window forward. Active, the main window's page alone tells."""
    from notification_server import NotificationServer

    server = NotificationServer().start()
    app = Brindlex(program, out, name="notify").start()
    target = None
    try:
        app.wait_loaded()
        wait_until(lambda: "shortcut registered: Ctrl+Shift+Space" in app.log_text(), what="the hotkey registered")
        app.request({"op": "close", "window": "main"})
        wait_until(lambda: not app.state()["main"]["visible"], what="the main window hidden")

        def received(count):
            return wait_until(
                lambda: (lambda n: n if len(n) >= count else None)(server.notifications()),
                what=f"{count} notification(s) at the stand-in server",
            )

        first = fail_a_hotkey_dictation(app)
        shown = received(1)
        check_equal(
            [(n["summary"], n["body"], n["replaces_id"]) for n in shown],
            [("Brindlex", first, 0)],
            "the notification of the failed dictation",
        )
        check(("default", "") in shown[0]["actions"], f"a default action: {shown[0]['actions']}")
        icon = shown[0]["image_path"]
        check(icon is not None and os.path.isfile(icon), f"the notification's icon file: {icon!r}")
        with open(icon, "rb") as f:
            head = f.read(24)
        check(
            head[:8] == b"\x89PNG\r\n\x1a\n" and head[16:24] == (32).to_bytes(4, "big") * 2,
            f"the icon is the program's 32 x 32 PNG: {head!r}",
        )
        second = fail_a_hotkey_dictation(app)
        shown = received(2)
        check_equal(
            (shown[1]["body"], shown[1]["replaces_id"]),
            (second, shown[0]["id"]),
            "the second notification replaces the first",
        )

        # Shown and active, the main window's page tells; the desktop is not asked.
        app.request({"op": "tray", "id": "open"})
        wait_until(
            lambda: app.state()["main"]["visible"] and app.state()["main"]["focused"],
            what="the main window shown and active",
        )
        fail_a_hotkey_dictation(app)
        # Shown but covered by the window the user dictates into: the desktop tells.
        target = PasteTarget(target_program, out)
        wait_until(lambda: not app.state()["main"]["focused"], what="the main window no longer active")
        check(app.state()["main"]["visible"], "the main window still shown")
        covered = fail_a_hotkey_dictation(app)
        # One connection's messages arrive in order: a notification of the third failure would
        # have come before this one's.
        shown = received(3)
        check_equal([n["body"] for n in shown], [first, second, covered], "notifications sent")

        # A click on the notification brings the main window forward, active.
        server.invoke(shown[2]["id"], "default")
        wait_until(lambda: app.state()["main"]["focused"], what="the main window active after the click")
        app.request({"op": "close", "window": "main"})
        wait_until(lambda: not app.state()["main"]["visible"], what="the main window hidden again")
        server.invoke(shown[2]["id"], "default")  # the notification is gone: nothing happens
        last = fail_a_hotkey_dictation(app)
        shown = received(4)
        check_equal(shown[3]["body"], last, "a notification once the window is hidden again")
        check(not app.state()["main"]["visible"], "a click on a notification already used opens nothing")
        check(app.alive(), "still running")
    finally:
        app.stop()
        server.stop()
        if target:
            target.close()


class PasteTarget:
    """The test target window (tests/e2e/target_window): a focused text field, driven through its
    standard input, reporting its text and the clipboard texts it took over as a manager."""

    def __init__(self, program, workdir):
        self.report = os.path.join(workdir, "target")
        self.output = open(os.path.join(workdir, "target-output.log"), "ab")
        self.process = subprocess.Popen(
            [program, self.report], stdin=subprocess.PIPE, stdout=self.output, stderr=subprocess.STDOUT
        )
        wait_until(lambda: os.path.exists(self.report + ".focused"), what="the target window focused")

    def send(self, command):
        self.process.stdin.write((command + "\n").encode())
        self.process.stdin.flush()

    def read(self, suffix=""):
        try:
            with open(self.report + suffix, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def text(self):
        report = self.read()
        return report.split("\n", 1)[1] if "\n" in report else ""

    def focus(self):
        os.remove(self.report + ".focused")
        self.send("focus")
        wait_until(lambda: os.path.exists(self.report + ".focused"), what="the target window focused again")

    def managed(self):
        """The texts taken over since it began to act as a clipboard manager."""
        return self.read(".managed").splitlines()

    def close(self):
        self.send("quit")
        self.process.stdin.close()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.output.close()


def scenario_session_end(program, out, target_program):
    """The end of the session (SIGTERM at logout, SIGINT, SIGHUP) quits as the tray's Quit does:
    exit code 0, and the user's clipboard text that a paste displaced goes back first, where a
    clipboard manager keeps it."""
    for signal_number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals(signal_number).name
        workdir = tempfile.mkdtemp(prefix=f"{name}-", dir=out)
        target = PasteTarget(target_program, workdir)
        app = Brindlex(program, workdir, name=name.lower()).start()
        try:
            app.wait_loaded()
            saved = app.eval(
                "main",
                BRIDGE + SETTLE + "return await settle(m.invoke('save_template', "
                "{name: 'Sign-off', body: 'Kind regards'}))",
            )
            check_equal(saved, {"ok": True, "v": None}, "the template saved")
            target.send("copy the user's text")
            wait_until(lambda: target.read(".copied") == "the user's text", what="the user's text copied")
            # Hidden, the main window cannot take the focus from the target; its page lives on.
            app.request({"op": "close", "window": "main"})
            wait_until(lambda: not app.state()["main"]["visible"], what="the main window hidden")
            target.focus()
            inserted = app.eval(
                "main", BRIDGE + SETTLE + "return await settle(m.invoke('insert_template', " "{name: 'Sign-off'}))"
            )
            check_equal(inserted, {"ok": True, "v": None}, "the template inserted")
            wait_until(lambda: target.text() == "Kind regards", what="the template pasted into the target")
            # A clipboard manager from here on: it keeps what the clipboard holds when the program goes.
            target.send("manage announced 0")
            wait_until(lambda: os.path.exists(target.report + ".managing"), what="the target managing the clipboard")
            app.process.send_signal(signal_number)
            check_equal(app.process.wait(machine_bound(20)), 0, f"exit code after {name}")
            wait_until(
                lambda: target.managed() == ["the user's text"],
                what=f"the user's clipboard text put back before the exit on {name}",
            )
        finally:
            app.stop()
            target.close()


SCENARIOS = {
    "pages": scenario_pages,
    "lifecycle": scenario_lifecycle,
    "hud": scenario_hud,
    "startup_error": scenario_startup_error,
    "notify": scenario_notify,
    "session_end": scenario_session_end,
}


def run_scenario(scenario, options, workdir):
    if scenario in (scenario_session_end, scenario_notify):
        scenario(options.program, workdir, options.target)
    else:
        scenario(options.program, workdir)


if __name__ == "__main__":
    sys.exit(scenario_main(SCENARIOS, prefix="shell-", options=("--target",), run=run_scenario))
