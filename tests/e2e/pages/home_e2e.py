#!/usr/bin/python3
"""The Home panel end to end: the real program under Xvfb with its own data folder, the fake
provider over TLS answering as OpenAI, speech from espeak-ng played into the virtual microphone,
and a target window that dictations paste into.

    home_e2e.py --program PATH --provider PATH --target PATH --out DIR
                {record|keys|hotkey|taken|capture_ends|autostart|login_error|rows|long_template|failure}

Run inside scripts/with-test-session; exits 77 (skipped) without a display.
"""
import os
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
    scenario_main,
    screenshot,  # noqa: E402
    text_of,
    wait_until,
    xdotool,
)
from key_grabber import KeyGrabber  # noqa: E402
from real_input import real_click  # noqa: E402

TRANSCRIPT = "hello from the home panel"
SPOKEN = "hello from the home panel, this is a sentence long enough to hear"
TAKEN = "That shortcut is already used by another app \u2014 try another. ("
OWN = "Ctrl+Shift+Space is already your dictation shortcut \u2014 nothing changed."
WAIT_ENDED = "The wait for a new shortcut ended; the shortcut is unchanged. Press Change to try again."

# What the Home panel shows, read in one go.
HOME_STATE = """
  const byId = (id) => document.getElementById(id);
  const shown = (id) => (byId(id).hidden ? null : byId(id).textContent);
  return {
    button: byId('record-button').textContent,
    disabled: byId('record-button').disabled || byId('record-button').getAttribute('aria-disabled') === 'true',
    status: byId('status').textContent,
    result: shown('result-panel') === null ? null : byId('result-text').textContent,
    error: shown('error-message'),
    hotkey: byId('hotkey-current').textContent,
    hint: byId('hotkey-label').textContent,
    hotkeyError: shown('hotkey-error'),
    capturing: !byId('hotkey-capture-note').hidden,
    login: byId('launch-at-login-toggle').checked,
    loginBusy: byId('launch-at-login-toggle').disabled || byId('launch-at-login-toggle').getAttribute('aria-disabled') === 'true',
    focused: document.activeElement ? document.activeElement.id || document.activeElement.getAttribute('aria-label') : null,
  };
"""


def forget_saved_hotkey():
    """Settings live in the session's keyring, which every program of the session shares: a hotkey
    saved by one scenario must not become the next program's start-up hotkey."""
    subprocess.run(["secret-tool", "clear", "user", "windows_hotkey_spec"], check=False, capture_output=True)


class Rig:
    """The fake provider, the target window and the program, ready for a dictation."""

    def __init__(self, options, workdir):
        self.workdir = workdir
        self.children = []
        provider_out = os.path.join(workdir, "provider-output.log")
        self.provider_log = os.path.join(workdir, "provider.log")
        self._spawn(
            [
                options.provider,
                "--tls",
                "--port-file",
                os.path.join(workdir, "port"),
                "--log",
                self.provider_log,
                "--transcript",
                TRANSCRIPT,
            ],
            provider_out,
        )
        ca = wait_until(
            lambda: next((line[3:] for line in text_of(provider_out).splitlines() if line.startswith("ca ")), None),
            what="the fake provider",
        )
        port = text_of(os.path.join(workdir, "port")).strip()

        self.report = os.path.join(workdir, "target")
        self.target = self._spawn(
            [options.target, self.report], os.path.join(workdir, "target-output.log"), stdin=subprocess.PIPE
        )
        wait_until(lambda: os.path.exists(self.report + ".focused"), what="the target window focused")

        forget_saved_hotkey()
        self.config_home = os.path.join(workdir, "config")
        self.app = Brindlex(options.program, workdir, name="home")
        self.app.extra_env = {
            "OPENAI_API_KEY": "sk-home-test",
            "BRINDLEX_TEST_OPENAI_BASE": f"https://127.0.0.1:{port}",
            "BRINDLEX_TEST_CA_FILE": ca,
            "XDG_CONFIG_HOME": self.config_home,
        }
        self.app.start()
        self.app.wait_loaded()
        wait_until(
            lambda: "shortcut registered: Ctrl+Shift+Space" in self.app.log_text(),
            timeout=30,
            what="the start-up hotkey",
        )
        # The start-up load has run once the hotkey block shows the native hotkey.
        wait_until(lambda: self.home()["hotkey"] == "Ctrl+Shift+Space", what="the Home panel loaded")
        self.speech = os.path.join(workdir, "speech.wav")
        subprocess.run(["espeak-ng", "-w", self.speech, SPOKEN], check=True, capture_output=True)
        self.focus_target()

    def _spawn(self, argv, output, stdin=None):
        out = open(output, "ab")
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=stdin)
        self.children.append((child, out))
        return child

    def close(self):
        self.app.stop()
        forget_saved_hotkey()
        for child, out in reversed(self.children):
            if child.stdin:
                child.stdin.close()
            child.terminate()
            try:
                child.wait(10)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            out.close()

    def home(self):
        return self.app.eval("main", HOME_STATE)

    def wait_home(self, what, timeout=15, **expected):
        def matches():
            state = self.home()
            return state if all(state[k] == v for k, v in expected.items()) else None

        try:
            return wait_until(matches, timeout=timeout, what=what)
        except ProgramError as error:
            raise ProgramError(f"{error}\nHome panel: {self.home()}\nlog:\n{self.app.log_text()}") from None

    def click(self, element_id):
        self.app.eval("main", f"document.getElementById('{element_id}').click(); return true")

    def target_text(self):
        report = text_of(self.report)
        return report.split("\n", 1)[1] if "\n" in report else ""

    def focus_target(self):
        time.sleep(0.5)  # the program's windows must not keep the focus from the target
        focused = self.report + ".focused"
        if os.path.exists(focused):
            os.remove(focused)
        self.target.stdin.write(b"focus\n")
        self.target.stdin.flush()
        wait_until(lambda: os.path.exists(focused), what="the target window focused again")

    def focus_main(self):
        xdotool("windowfocus", "--sync", str(self.app.state()["main"]["xid"]))
        time.sleep(0.3)

    def speak(self):
        subprocess.run(["paplay", "--device=vmic_sink", self.speech], check=True)
        time.sleep(0.3)

    def dictate_with(self, keys, main_key):
        """Hold a hotkey (xdotool names, such as "ctrl+shift+space"), speak, release."""
        started = self.app.log_text().count("recording started")
        xdotool("keydown", keys)
        wait_until(
            lambda: self.app.log_text().count("recording started") > started, what=f"the recording started by {keys}"
        )
        self.speak()
        xdotool("keyup", main_key)
        xdotool("keyup", keys)

    def wait_pasted(self, what):
        wait_until(
            lambda: self.target_text() == TRANSCRIPT,
            timeout=30,
            what=f"{what} in the target window (log:\n{self.app.log_text()})",
        )

    def clear_target(self):
        self.target.stdin.write(b"text\n")
        self.target.stdin.flush()
        wait_until(lambda: self.target_text() == "", what="the target emptied")

    def keyboard_grabbed(self):
        return self.app.state()["main"].get("keyboard_grabbed")

    def start_capture(self):
        """Change pressed in the focused main window: the page waits and the window holds the keyboard."""
        self.focus_main()
        self.click("hotkey-change")
        self.wait_home("the capture running", capturing=True)
        wait_until(self.keyboard_grabbed, what="the main window holding the keyboard")

    def wait_capture_over(self, what):
        self.wait_home(what, capturing=False)
        wait_until(lambda: not self.keyboard_grabbed(), what=f"the keyboard given back after {what}")

    def capture_with_keys(self, keys):
        """Change the hotkey from the page with real key presses (XTest, as a keyboard sends them).
        Answers the Home panel once set_hotkey has answered: the label changed or a refusal shown
        (the error line is hidden when the capture starts)."""
        before = self.home()["hotkey"]
        self.start_capture()
        xdotool("key", keys)

        def answered():
            state = self.home()
            done = not state["capturing"] and (state["hotkeyError"] is not None or state["hotkey"] != before)
            return state if done else None

        state = wait_until(answered, what=f"set_hotkey answering the capture of {keys}")
        wait_until(lambda: not self.keyboard_grabbed(), what=f"the keyboard given back after {keys}")
        return state


# --- scenarios -----------------------------------------------------------------------------


def scenario_record(rig, out):
    """Record pressed in the page, speech, Record pressed again: the text is pasted and shown."""
    check_equal(rig.home()["button"], "Record", "the button at start")
    rig.click("record-button")
    rig.wait_home("the recording started", button="Stop", status="recording\u2026", disabled=False, result=None)
    time.sleep(0.5)
    rig.speak()
    rig.click("record-button")
    check_equal(rig.home()["button"], "Record", "the button right after Stop")
    state = rig.wait_home("the dictation finished", timeout=30, result=TRANSCRIPT, status="done", disabled=False)
    check_equal((state["button"], state["error"]), ("Record", None), "button and error line after the dictation")
    rig.wait_pasted("the button dictation")
    screenshot(rig.app.state()["main"], os.path.join(out, "home-after-record.png"))

    # A hotkey dictation while the page records takes over the capture; the page's Stop then finds
    # nothing captured and says so.
    rig.clear_target()
    rig.click("record-button")
    rig.wait_home("the second recording started", button="Stop")
    rig.dictate_with("ctrl+shift+space", "space")
    rig.wait_pasted("the hotkey dictation")
    rig.wait_home("the hotkey dictation over", timeout=30, status="done", button="Stop", disabled=False)
    rig.click("record-button")
    rig.wait_home(
        "the stop answered",
        button="Record",
        disabled=False,
        status="idle",
        error="No audio was captured. Try recording for a little longer.",
    )


def scenario_keys(rig, out):
    """The keyboard alone, with real key presses: Space on Record starts a recording and Space stops
    it, Space on "Launch at login" turns it on and off, the focus staying on the control throughout;
    the arrows choose a subtab; Enter in the word field adds the word, and Enter on its Remove takes
    it away and hands the focus to the field."""
    rig.focus_main()
    rig.app.eval("main", "document.getElementById('record-button').focus(); return true")
    rig.wait_home("the focus on Record", focused="record-button")
    xdotool("key", "space")
    rig.wait_home("the recording started by Space", button="Stop", status="recording\u2026", disabled=False)
    check_equal(rig.home()["focused"], "record-button", "the focus once the recording runs")
    time.sleep(0.5)
    rig.speak()
    xdotool("key", "space")
    state = rig.wait_home(
        "the dictation stopped by Space", timeout=30, result=TRANSCRIPT, status="done", disabled=False, button="Record"
    )
    check_equal(state["focused"], "record-button", "the focus after the dictation")

    rig.app.eval("main", "document.getElementById('launch-at-login-toggle').focus(); return true")
    for on in (True, False):
        xdotool("key", "space")
        state = rig.wait_home(f"launch at login {'on' if on else 'off'} by Space", login=on, loginBusy=False)
        check_equal(state["focused"], "launch-at-login-toggle", "the focus after the switch was stored")

    focused = "return document.activeElement && (document.activeElement.id || document.activeElement.getAttribute('aria-label'))"
    real_click(rig.app, selector='[data-panel="vocabulary"]')
    rig.app.eval("main", "document.getElementById('vocab-tab-words').focus(); return true")
    xdotool("key", "Right")
    wait_until(lambda: rig.app.eval("main", focused) == "vocab-tab-corrections", what="Right on the subtabs")
    check_equal(
        rig.app.eval("main", "return document.getElementById('sub-vocab-corrections').classList.contains('is-on')"),
        True,
        "the corrections subpanel shown",
    )
    xdotool("key", "Home")
    wait_until(lambda: rig.app.eval("main", focused) == "vocab-tab-words", what="Home on the subtabs")

    rig.app.eval("main", "document.getElementById('vocabulary-word-input').focus(); return true")
    xdotool("type", "Quorbix")
    wait_until(
        lambda: rig.app.eval("main", "return document.getElementById('vocabulary-word-input').value") == "Quorbix",
        what="the word typed",
    )
    xdotool("key", "Return")
    remove = "Remove custom word Quorbix"
    wait_until(
        lambda: rig.app.eval("main", f"return !!document.querySelector('[aria-label=\"{remove}\"]')"),
        what="the word added by Enter",
    )
    check_equal(rig.app.eval("main", focused), "vocabulary-word-input", "the focus after the word was added")
    # Space on the Add button: the button keeps the focus through its call.
    xdotool("type", "Zentaric")
    wait_until(
        lambda: rig.app.eval("main", "return document.getElementById('vocabulary-word-input').value") == "Zentaric",
        what="the word typed",
    )
    rig.app.eval("main", "document.getElementById('add-vocab-word-button').focus(); return true")
    xdotool("key", "space")
    wait_until(
        lambda: rig.app.eval("main", "return !!document.querySelector('[aria-label=\"Remove custom word Zentaric\"]')"),
        what="the word added by Space on Add",
    )
    check_equal(rig.app.eval("main", focused), "add-vocab-word-button", "the focus after Add answered")
    rig.app.eval("main", "document.querySelector('[aria-label=\"Remove custom word Zentaric\"]').focus(); return true")
    xdotool("key", "Return")
    wait_until(lambda: rig.app.eval("main", focused) == remove, what="the focus handed to the next row")
    rig.app.eval("main", f"document.querySelector('[aria-label=\"{remove}\"]').focus(); return true")
    xdotool("key", "Return")
    wait_until(
        lambda: rig.app.eval("main", f"return !document.querySelector('[aria-label=\"{remove}\"]')"),
        what="the word removed by Enter",
    )
    wait_until(
        lambda: rig.app.eval("main", focused) == "vocabulary-word-input",
        what="the focus handed to the word field once the list is empty",
    )
    screenshot(rig.app.state()["main"], os.path.join(out, "home-keys.png"))


def scenario_hotkey(rig, out):
    """The current hotkey pressed while capturing reaches the page and starts nothing; a new hotkey
    set from the page replaces the old one and starts a dictation."""
    fired = rig.app.log_text().count("shortcut fired: Down")
    state = rig.capture_with_keys("ctrl+shift+space")
    check_equal((state["hotkey"], state["hotkeyError"]), ("Ctrl+Shift+Space", OWN), "the current hotkey pressed")
    check_equal(rig.app.log_text().count("shortcut fired: Down"), fired, "dictations started by the capture")
    check_equal(state["status"], "idle", "the status after the current hotkey")

    state = rig.capture_with_keys("ctrl+alt+k")
    check_equal(
        (state["hotkey"], state["hint"], state["hotkeyError"]),
        ("Ctrl+Alt+K", "Ctrl+Alt+K", None),
        "labels after Ctrl+Alt+K",
    )
    check("hotkey changed to Ctrl+Alt+KeyK" in rig.app.log_text(), "the page sent the physical key's code")

    # The Super key is the "Win" modifier.
    state = rig.capture_with_keys("super+shift+j")
    check_equal((state["hotkey"], state["hotkeyError"]), ("Shift+Win+J", None), "labels after Super+Shift+J")
    check("hotkey changed to Shift+Win+KeyJ" in rig.app.log_text(), f"the Super key sent as Win: {rig.app.log_text()}")

    rig.focus_target()
    fired = rig.app.log_text().count("shortcut fired: Down")
    xdotool("key", "ctrl+shift+space")
    time.sleep(1.0)
    check_equal(rig.app.log_text().count("shortcut fired: Down"), fired, "presses of the replaced hotkey")

    rig.dictate_with("super+shift+j", "j")
    rig.wait_pasted("the dictation by the new hotkey")
    rig.wait_home(
        "the hotkey dictation shown", timeout=30, result=TRANSCRIPT, status="done", disabled=False, button="Record"
    )
    screenshot(rig.app.state()["main"], os.path.join(out, "home-after-hotkey.png"))


def scenario_taken(rig, out):
    """A combination another client holds is refused with the message; the old hotkey still works."""
    control, alt = 4, 8
    grabber = KeyGrabber([(0x6C, control | alt)])  # Ctrl+Alt+L
    try:
        # The other client's grab would take the real keys; the main window's own grab wins while
        # the capture waits, so the page reads them and native code finds the combination taken.
        state = rig.capture_with_keys("ctrl+alt+l")
        check_equal(
            state["hotkeyError"],
            TAKEN + "the key combination is already grabbed by another application)",
            "the taken message",
        )
        check_equal(
            (state["hotkey"], state["hint"]), ("Ctrl+Shift+Space", "Ctrl+Shift+Space"), "labels keep the old hotkey"
        )
        rig.app.eval("main", "document.getElementById('hotkey-setting').scrollIntoView(); return true")
        screenshot(rig.app.state()["main"], os.path.join(out, "home-hotkey-taken.png"))

        # A key without a modifier, pressed for real, is refused by native code as well.
        state = rig.capture_with_keys("a")
        check_equal(state["hotkeyError"], "Add at least one of Ctrl, Alt or Shift.", "a key without modifiers")
        check_equal(state["hotkey"], "Ctrl+Shift+Space", "the label after a refused key")

        rig.focus_target()
        rig.dictate_with("ctrl+shift+space", "space")
        rig.wait_pasted("the dictation by the old hotkey")
    finally:
        grabber.close()


def scenario_capture_ends(rig, out):
    """Every way a capture ends gives the keyboard back and grabs the hotkey again."""
    rig.start_capture()
    xdotool("key", "Escape")
    rig.wait_capture_over("Escape")
    rig.start_capture()
    rig.click("hotkey-change")  # Cancel
    rig.wait_capture_over("Cancel")
    rig.start_capture()
    check_equal(rig.app.request({"op": "close", "window": "main"})["ok"], True, "closing the main window")
    wait_until(lambda: not rig.keyboard_grabbed(), what="the keyboard given back when the window hides")
    check("hotkey capture ended: the main window lost the keyboard" in rig.app.log_text(), "the hidden window logged")
    rig.app.request({"op": "tray", "id": "open"})
    wait_until(lambda: rig.app.state()["main"]["visible"], what="the main window shown again")
    rig.wait_home("the capture over after the window was hidden", capturing=False)
    rig.start_capture()
    rig.app.eval("main", "setTimeout(() => location.reload(), 0); return true")
    wait_until(lambda: not rig.keyboard_grabbed(), what="the keyboard given back when the page reloads")
    rig.app.wait_loaded()
    wait_until(lambda: rig.home()["hotkey"] == "Ctrl+Shift+Space", what="the Home panel loaded again")
    rig.start_capture()
    rig.focus_target()  # the window loses the focus
    rig.wait_capture_over("the focus moving to another window")
    # Nothing pressed: the wait ends at its time limit and the page says so.
    rig.start_capture()
    state = rig.wait_home("the capture's time limit", timeout=60, capturing=False, hotkeyError=WAIT_ENDED)
    check_equal(state["hotkey"], "Ctrl+Shift+Space", "the hotkey after the time limit")
    wait_until(lambda: not rig.keyboard_grabbed(), what="the keyboard given back at the time limit")
    check("hotkey capture ended: time is up" in rig.app.log_text(), "the time limit logged")
    check_equal(rig.app.log_text().count("hotkey capture started"), 6, "captures started")

    # The hotkey is grabbed again: a press in another window reaches Brindlex.
    rig.focus_target()
    fired = rig.app.log_text().count("shortcut fired: Down")
    rig.dictate_with("ctrl+shift+space", "space")
    wait_until(lambda: rig.app.log_text().count("shortcut fired: Down") == fired + 1, what="the hotkey pressed again")
    rig.wait_pasted("the dictation after the captures")


def scenario_login_error(rig, out):
    """At the window's smallest size a failed "Launch at login" brings the error line into view."""
    os.makedirs(rig.config_home, exist_ok=True)
    with open(os.path.join(rig.config_home, "autostart"), "w") as blocker:  # a file where the folder goes
        blocker.write("")
    wid = str(rig.app.state()["main"]["xid"])
    xdotool("windowsize", wid, "840", "560")
    wait_until(lambda: rig.app.eval("main", "return [innerWidth, innerHeight]") == [840, 560], what="840×560")
    real_click(rig.app, "launch-at-login-toggle")
    rig.wait_home("the switch put back", login=False, loginBusy=False)
    place = rig.app.eval(
        "main",
        """
      const content = document.querySelector('.content').getBoundingClientRect();
      const line = document.getElementById('settings-error');
      const box = line.getBoundingClientRect();
      return {text: line.hidden ? null : line.textContent, inView: box.top >= content.top && box.bottom <= content.bottom};
    """,
    )
    check(place["text"], "the failure shown")
    check(place["inView"], f"the error line in view: {place}")
    time.sleep(0.3)  # let the web view paint the scrolled content
    screenshot(rig.app.state()["main"], os.path.join(out, "home-login-error-840.png"))


# Where the rows under the status line stand (in the content's own coordinates), and the gap from
# the status line to the next row shown under it.
HOME_ROWS = """
  const content = document.querySelector('.content');
  const top = (e) => Math.round(e.getBoundingClientRect().top + content.scrollTop);
  const status = document.querySelector('.status-line').getBoundingClientRect();
  const below = [...document.querySelectorAll('#panel-home > *')].filter((e) =>
    e.getBoundingClientRect().top >= status.bottom && getComputedStyle(e).visibility !== 'hidden' && e.getClientRects().length > 0);
  return {rows: [...document.querySelectorAll('#panel-home .launch-at-login-setting')].map(top),
          gap: Math.round(below[0].getBoundingClientRect().top - status.bottom)};
"""

WINDOW_SIZES = ((1280, 800), (840, 560))


def size_main(rig, width, height):
    wid = str(rig.app.state()["main"]["xid"])
    xdotool("windowmove", wid, "0", "0")
    xdotool("windowsize", wid, str(width), str(height))
    wait_until(
        lambda: rig.app.eval("main", "return [innerWidth, innerHeight]") == [width, height],
        what=f"the page at {width}×{height}",
    )


def scenario_rows(rig, out):
    """A dictation from the Record button leaves every row of Home where it was, with the status line
    apart from the row under it, at the window's largest and smallest sizes."""
    for width, height in WINDOW_SIZES:
        size_main(rig, width, height)
        rig.app.eval("main", "document.querySelector('.content').scrollTop = 0; return true")
        start = rig.app.eval("main", HOME_ROWS)
        rig.click("record-button")
        rig.wait_home("the recording started", button="Stop", status="recording\u2026", result=None)
        rig.app.painted("main")
        recording = rig.app.eval("main", HOME_ROWS)
        screenshot(rig.app.state()["main"], os.path.join(out, f"home-recording-{width}x{height}.png"))
        rig.speak()
        rig.click("record-button")
        rig.wait_home("the dictation finished", timeout=30, result=TRANSCRIPT, status="done", disabled=False)
        rig.app.painted("main")
        done = rig.app.eval("main", HOME_ROWS)
        screenshot(rig.app.state()["main"], os.path.join(out, f"home-after-record-{width}x{height}.png"))
        for what, state in (("while recording", recording), ("after the dictation", done)):
            check_equal(state["rows"], start["rows"], f"{width}×{height}: the rows {what}")
            check(state["gap"] >= 12, f"{width}×{height}: the status line {state['gap']} px from the next row {what}")


# The Home chooser's list box: shown or not, its place on the page and its entries in the document.
CHOOSER_BOX = """
  const box = document.getElementById('active-template-select-list');
  const r = box.getBoundingClientRect();
  const rows = [...box.querySelectorAll('[role=option]')];
  return {open: !box.hidden, x: Math.round(r.left), y: Math.round(r.top), right: Math.round(r.right),
          bottom: Math.round(r.bottom), entries: rows.map((o) => [o.textContent, o.title]),
          cut: rows.some((o) => o.scrollWidth > o.clientWidth && getComputedStyle(o).textOverflow !== 'ellipsis'),
          expanded: document.getElementById('active-template-select').getAttribute('aria-expanded')};
"""


# Where a failure stands: px from the status line to the error line, from the error line to the
# next row shown, and whether it is inside the window without a scroll.
FAILURE_PLACE = """
  const status = document.querySelector('.status-line').getBoundingClientRect();
  const error = document.getElementById('error-message').getBoundingClientRect();
  const next = document.getElementById('result-display-toggle').closest('.launch-at-login-setting').getBoundingClientRect();
  return {belowStatus: Math.round(error.top - status.bottom), toNextRow: Math.round(next.top - error.bottom),
          inView: error.top >= 0 && error.bottom <= innerHeight,
          scrolled: document.querySelector('.content').scrollTop};
"""


def scenario_failure(rig, out):
    """After a dictation shown in the result panel, a recording stopped before any sound: the
    reason stands right under the status line, inside the window as it was, and the rows below
    close up where the result was, at the window's largest and smallest sizes."""
    rig.click("record-button")
    rig.wait_home("the recording started", button="Stop")
    rig.speak()
    rig.click("record-button")
    rig.wait_home("the dictation finished", timeout=30, result=TRANSCRIPT, status="done", disabled=False)
    for width, height in WINDOW_SIZES:
        size_main(rig, width, height)
        rig.app.eval("main", "document.querySelector('.content').scrollTop = 0; return true")
        rig.click("record-button")
        rig.wait_home("the recording started", button="Stop", result=None)
        rig.click("record-button")
        state = wait_until(
            lambda: (lambda h: h if h["error"] and not h["disabled"] else None)(rig.home()),
            timeout=30,
            what="the failure shown",
        )
        check_equal((state["status"], state["button"], state["result"]), ("idle", "Record", None), "after the failure")
        rig.app.painted("main")
        place = rig.app.eval("main", FAILURE_PLACE)
        screenshot(rig.app.state()["main"], os.path.join(out, f"home-failure-{width}x{height}.png"))
        check(0 <= place["belowStatus"] <= 16, f"{width}×{height}: the failure under the status line: {place}")
        check(0 <= place["toNextRow"] <= 40, f"{width}×{height}: no hole under the failure: {place}")
        check(place["inView"] and place["scrolled"] == 0, f"{width}×{height}: the failure in view as it was: {place}")


def scenario_long_template(rig, out):
    """A template named with one 300-character word: the Home chooser's list box stays its button's
    width, right of the navigation and inside the window, at both window sizes; a real Escape
    closes it."""
    name = "W" * 300
    rig.app.eval(
        "main",
        f"""
      document.getElementById('template-name-input').value = {name!r};
      document.getElementById('template-body-input').value = 'Dear reader';
      document.getElementById('add-template-button').click();
      return true""",
    )
    wait_until(
        lambda: rig.app.eval("main", "return document.getElementById('templates-list').textContent.includes('WWWW')"),
        what="the template saved",
    )
    for width, height in WINDOW_SIZES:
        size_main(rig, width, height)
        real_click(rig.app, "active-template-select")
        box = wait_until(
            lambda: (lambda b: b if b["open"] else None)(rig.app.eval("main", CHOOSER_BOX)),
            what="the chooser's list box",
        )
        rig.app.painted("main")
        screenshot(rig.app.state()["main"], os.path.join(out, f"home-template-chooser-{width}x{height}.png"))
        check_equal(box["entries"], [["None", ""], ["W" * 39 + "\u2026", name]], "the entries' labels and tooltips")
        check(not box["cut"], f"{width}×{height}: a long label ends in an ellipsis")
        nav_right = rig.app.eval(
            "main", "return Math.round(document.getElementById('side-nav').getBoundingClientRect().right)"
        )
        check(
            box["x"] >= nav_right and box["right"] <= width and box["y"] >= 0 and box["bottom"] <= height,
            f"{width}×{height}: the list box at {box} stays right of the navigation ({nav_right} px) and in the window",
        )
        check(box["right"] - box["x"] <= 640, f"{width}×{height}: the list box is {box['right'] - box['x']} px wide")
        rig.focus_main()  # the rig's target window may hold the X focus
        xdotool("key", "Escape")
        wait_until(lambda: rig.app.eval("main", CHOOSER_BOX)["expanded"] == "false", what="the list box closed")


def scenario_autostart(rig, out):
    """ "Launch at login" writes the XDG autostart entry and removes it."""
    entry = os.path.join(rig.config_home, "autostart", "Brindlex.desktop")
    check(not os.path.exists(entry), "no autostart entry at start")
    check_equal(rig.home()["login"], False, "the switch at start")
    rig.click("launch-at-login-toggle")
    rig.wait_home("the switch stored", login=True, loginBusy=False)
    content = text_of(entry)
    check("[Desktop Entry]" in content and "Exec=" in content, f"the autostart entry: {content!r}")
    check(
        rig.app.program in content or os.path.realpath(rig.app.program) in content,
        f"the entry starts this program: {content!r}",
    )
    rig.click("launch-at-login-toggle")
    rig.wait_home("the switch stored off", login=False, loginBusy=False)
    check(not os.path.exists(entry), "the autostart entry removed")
    check_equal(
        rig.app.eval("main", "return document.getElementById('settings-error').hidden"), True, "no settings error"
    )


SCENARIOS = {
    "record": scenario_record,
    "keys": scenario_keys,
    "hotkey": scenario_hotkey,
    "taken": scenario_taken,
    "capture_ends": scenario_capture_ends,
    "autostart": scenario_autostart,
    "login_error": scenario_login_error,
    "rows": scenario_rows,
    "long_template": scenario_long_template,
    "failure": scenario_failure,
}


def run_with_rig(scenario, options, workdir, make_rig=Rig):
    rig = make_rig(options, workdir)
    try:
        scenario(rig, options.out)
    except (AssertionError, ProgramError, subprocess.CalledProcessError):
        print(f"--- log ---\n{rig.app.log_text()[-4000:]}")
        raise
    finally:
        rig.close()


def main():
    return scenario_main(SCENARIOS, prefix="home-", options=("--provider", "--target"), run=run_with_rig)


if __name__ == "__main__":
    sys.exit(main())
