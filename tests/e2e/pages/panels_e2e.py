#!/usr/bin/python3
"""The AI & API, Snippets and Vocabulary panels end to end: the real program under Xvfb with its
own data folder and its real commands, driven through the page.

    panels_e2e.py --program PATH --provider PATH --out DIR
        {key|lists|long_lists|long_library|template_chooser|unreadable|banner|key_startup|sort_c|caps}

key     save a made-up key from the panel, find it in the keyring and the status line, remove it
lists   words, corrections and snippets added, replaced and removed land in their JSON files
long_lists  10,000 words and corrections: the list stays usable; prints the times of each action
long_library  1,000 and 10,000 snippets and templates: every entry reachable in a bounded box, the
        snippet form right below it; prints, for real clicks that open, add, remove and copy, the
        time until the list shows it and the longest gap between two frames meanwhile
template_chooser  10,000 templates: the Home chooser opened by a real click and by real keys, a
        template found by typing its name and picked with Enter; prints the time until the list
        shows each step and the longest gap between two frames meanwhile
unreadable  snippets.json cut in half and templates.json and vocabulary.json damaged: each panel
        says so in place of its list, across panel switches, adding is refused with the file left
        as it is, a snippet can be added once the file is moved away, and a file mended by hand is
        listed once its panel is opened again; screenshots kept in DIR
banner  a provider banner dismissed stays hidden after the program restarts (the web view's
        local storage lives in the data folder)
key_startup  a key saved while the start-up load's key-status read is held: the page ends showing it saved
sort_c  under the C, C.UTF-8 and POSIX locales the Vocabulary lists sort A-Z in English order
caps    snippet expansions, template bodies and pasted word lists over 1 MB (UTF-8 bytes) refused

Run inside scripts/with-test-session; exits 77 (skipped) without a display. A key is never printed.
"""
import json
import os
import re
import secrets
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import (
    APP_ID,
    BRIDGE,
    Brindlex,
    ProgramError,
    check,
    check_equal,
    scenario_main,  # noqa: E402
    screenshot,
    text_of,
    wait_until,
    xdotool,
)
from real_input import real_click  # noqa: E402

DISMISSED_KEY = "brindlex-api-banner-dismissed"

# What the three panels show, read in one go.
PANEL_STATE = (
    """
  const byId = (id) => document.getElementById(id);
  const shown = (id) => (byId(id).hidden ? null : byId(id).textContent);
  const rows = (id, cls) => [...byId(id).querySelectorAll(cls)].map((e) => e.textContent);
  return {
    keyStatus: byId('key-status').textContent,
    keySet: byId('key-status').classList.contains('is-set'),
    keyButtonsOff: ['save-key-button', 'clear-key-button'].some((id) => byId(id).disabled || byId(id).getAttribute('aria-disabled') === 'true'),
    error: shown('settings-error'),
    banner: shown('api-banner') === null ? null : byId('api-banner-text').textContent,
    dismissed: localStorage.getItem('%s'),
    words: rows('vocabulary-words-list', '.vocabulary-word'),
    corrections: rows('corrections-list', '.vocabulary-correction'),
    reach: shown('vocabulary-reach'),
    importMessage: shown('vocabulary-import-message'),
    snippets: rows('snippets-list', '.snippet-trigger'),
  };
"""
    % DISMISSED_KEY
)


def js(value):
    return json.dumps(value)


def redacted(text):
    """Text to print: any made-up key of these tests cut to its first characters."""
    return re.sub(r"sk-test-[0-9a-f]+", "sk-test-\u2026", text)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return None


class Panels:
    """One program and the steps on its main page."""

    def __init__(self, app):
        self.app = app

    def state(self):
        return self.app.eval("main", PANEL_STATE)

    def wait(self, what, predicate, timeout=15):
        try:
            return wait_until(lambda: (lambda s: s if predicate(s) else None)(self.state()), timeout=timeout, what=what)
        except ProgramError as error:
            raise ProgramError(f"{error}\npanels: {self.state()}\nlog:\n{self.app.log_text()[-3000:]}") from None

    def started(self):
        """Waits for the start-up load to have shown the key status and the vocabulary."""
        return self.wait(
            "the start-up load", lambda s: s["keyStatus"] != "No key set" and s["reach"] is not None, timeout=30
        )

    def show(self, panel):
        self.app.eval("main", f"document.querySelector('[data-panel={js(panel)}]').click(); return true")

    def fill(self, element_id, value):
        self.app.eval(
            "main",
            f"""
          const field = document.getElementById({js(element_id)});
          field.value = {js(value)};
          field.dispatchEvent(new Event('input', {{bubbles: true}}));
          return true""",
        )

    def click(self, element_id):
        self.app.eval("main", f"document.getElementById({js(element_id)}).click(); return true")

    def remove_row(self, list_id, label):
        found = self.app.eval(
            "main",
            f"""
          const button = [...document.querySelectorAll('#{list_id} button')]
            .find((b) => b.getAttribute('aria-label') === {js(label)});
          if (!button) return false;
          button.click();
          return true""",
        )
        check(found, f"a Remove button labelled {label!r}")

    def native(self, command, args=None):
        """Calls a command through the page's bridge, as the page does; answers its envelope."""
        reply = self.app.eval(
            "main",
            f"""
          return await window.webkit.messageHandlers.brindlex.postMessage({{cmd: {js(command)}, args: {js(args or {})}}});""",
        )
        return json.loads(reply)

    def reload(self):
        self.app.eval("main", "window.__beforeReload = true; setTimeout(() => location.reload(), 50); return true")

        def reloaded():
            try:
                return self.app.eval("main", "return !window.__beforeReload && document.readyState === 'complete'")
            except ProgramError:  # asked while the old page goes
                return False

        wait_until(reloaded, what="the page again")


def keyring_lookup(user):
    """The keyring's secret for the setting `user`, or None; never printed."""
    found = subprocess.run(
        ["secret-tool", "lookup", "service", APP_ID, "user", user], capture_output=True, text=True, timeout=20
    )
    return found.stdout if found.returncode == 0 and found.stdout else None


def keyring_clear(user):
    subprocess.run(["secret-tool", "clear", "service", APP_ID, "user", user], capture_output=True, timeout=20)


def files_of(app):
    folder = os.path.join(app.data, APP_ID)
    return {name: os.path.join(folder, name) for name in ("vocabulary.json", "snippets.json", "brindlex.log")}


# --- scenarios -----------------------------------------------------------------------------


def scenario_key(program, workdir):
    key = "sk-test-" + secrets.token_hex(16)
    masked = f"({key[:4]}\u2026{key[-4:]})"
    keyring_clear("groq_api_key")
    app = Brindlex(program, workdir, name="key").start()
    try:
        app.wait_loaded()
        page = Panels(app)
        page.started()
        page.show("ai")
        check_equal(page.state()["keyStatus"], "Groq: no key set", "status before the save")

        page.fill("api-key-input", f"  {key}  ")
        page.click("save-key-button")
        state = page.wait("the key saved", lambda s: s["keySet"] and not s["keyButtonsOff"])
        check_equal(state["keyStatus"], f"Groq: key saved \u2713 {masked}", "status after the save")
        check(state["error"] is None, f"no error after the save: {state['error']!r}")
        check(keyring_lookup("groq_api_key") == key, "the keyring holds the trimmed key (value not shown)")
        check(
            not app.eval("main", f"return document.documentElement.outerHTML.includes({js(key)})"),
            "the key is nowhere in the page",
        )
        check(not app.eval("main", "return document.getElementById('api-key-input').value"), "the key field is emptied")

        page.click("clear-key-button")
        state = page.wait("the key removed", lambda s: not s["keySet"] and not s["keyButtonsOff"])
        check_equal(state["keyStatus"], "Groq: no key set", "status after the removal")
        check(keyring_lookup("groq_api_key") is None, "the keyring no longer holds the key")
    finally:
        app.stop()
        keyring_clear("groq_api_key")
    for path in list(files_of(app).values()) + [
        app.output_path,
        os.path.join(app.data, APP_ID, "settings-mirror.json"),
    ]:
        check(key not in text_of(path), f"the key does not appear in {os.path.basename(path)}")


def scenario_lists(program, workdir):
    app = Brindlex(program, workdir, name="lists").start()
    files = files_of(app)
    try:
        app.wait_loaded()
        page = Panels(app)
        page.started()

        page.show("vocabulary")
        page.fill("vocabulary-word-input", "  Brindlex  ")
        page.click("add-vocab-word-button")
        page.wait("the word listed", lambda s: s["words"] == ["Brindlex"])
        check_equal(read_json(files["vocabulary.json"])["words"], ["Brindlex"], "vocabulary.json words after Add")

        page.click("vocab-tab-corrections")
        page.fill("correction-from-input", " bring lex ")
        page.fill("correction-to-input", "Brindlex")
        page.click("add-correction-button")
        page.wait("the correction listed", lambda s: s["corrections"] == ["bring lex -> Brindlex"])
        check_equal(
            read_json(files["vocabulary.json"])["corrections"],
            [{"from": "bring lex", "to": "Brindlex"}],
            "vocabulary.json corrections after Add",
        )

        page.click("vocab-tab-words")
        page.fill("vocabulary-bulk-input", 'alpha\n"beta", brindlex')
        page.click("add-vocab-words-button")
        state = page.wait("the list added", lambda s: s["importMessage"] is not None and len(s["words"]) == 3)
        check_equal(
            state["importMessage"],
            "Added 2. 1 was already there. You now have 3 words, and all of them are " "sent to the speech engine.",
            "bulk-add summary",
        )
        check_equal(state["words"], ["beta", "alpha", "Brindlex"], "newest first")
        check_equal(read_json(files["vocabulary.json"])["words"], ["Brindlex", "alpha", "beta"], "words after the list")

        page.remove_row("vocabulary-words-list", "Remove custom word alpha")
        page.wait("alpha removed", lambda s: s["words"] == ["beta", "Brindlex"])
        check_equal(read_json(files["vocabulary.json"])["words"], ["Brindlex", "beta"], "words after Remove")

        page.show("snippets")
        page.fill("snippet-trigger-input", "sign off")
        page.fill("snippet-expansion-input", "Best regards,\nAda")
        page.click("add-snippet-button")
        page.wait("the snippet listed", lambda s: s["snippets"] == ["sign off"])
        check_equal(
            read_json(files["snippets.json"]),
            [{"trigger": "sign off", "expansion": "Best regards,\nAda"}],
            "snippets.json after Add",
        )

        page.fill("snippet-trigger-input", " Sign Off ")
        page.fill("snippet-expansion-input", "Kind regards")
        page.click("add-snippet-button")
        page.wait("the snippet replaced", lambda s: s["snippets"] == ["Sign Off"])
        check_equal(
            read_json(files["snippets.json"]),
            [{"trigger": "Sign Off", "expansion": "Kind regards"}],
            "snippets.json after the replacement",
        )

        page.remove_row("snippets-list", "Remove snippet Sign Off")
        page.wait("the snippet removed", lambda s: s["snippets"] == [])
        check_equal(read_json(files["snippets.json"]), [], "snippets.json after Remove")
        check(page.state()["error"] is None, f"no error line: {page.state()['error']!r}")

        # A template whose first line is longer than its row: the preview shows two lines, the
        # second ending in an ellipsis, in the web view's own rendering.
        page.show("templates")
        page.click("templates-tab-new")
        page.fill("template-name-input", "Long letter")
        page.fill("template-body-input", "A first line that runs on far longer than the row is wide. " * 6 + "\nsecond")
        page.click("add-template-button")
        wait_until(
            lambda: app.eval("main", "return !!document.querySelector('#templates-list .template-body-preview')"),
            what="the template listed",
        )
        page.click("templates-tab-mine")
        preview = wait_until(
            lambda: app.eval(
                "main",
                """
          const e = document.querySelector('#templates-list .template-body-preview');
          if (!e || e.clientHeight === 0) return null;
          const s = getComputedStyle(e);
          return {clamp: s.webkitLineClamp, lines: Math.round(e.clientHeight / parseFloat(s.lineHeight)),
                  overflows: e.scrollHeight > e.clientHeight};
        """,
            ),
            what="the template's preview shown",
        )
        check_equal(preview, {"clamp": "2", "lines": 2, "overflows": True}, "the long template's preview")
    finally:
        app.stop()


# Times in the page, printed by the long-lists scenario: each action is started inside the page and
# followed to its rows; while it runs, frames are counted, so the longest gap between two frames is
# the longest time the page could not answer input.
LONG_LIST_TIMING = """
  window.__timed = async (start, done) => {
    let last = performance.now();
    let longest = 0;
    let watching = true;
    const frame = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (watching) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const begun = performance.now();
    start();
    while (!done()) await new Promise((resolve) => setTimeout(resolve, 0));
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    const total = performance.now() - begun;
    watching = false;
    longest = Math.max(longest, performance.now() - last);
    return {total: Math.round(total), longestFrameGap: Math.round(longest)};
  };
  return true;
"""

# The words list's layout: rows in the document, the rows' places and texts in view, the box and
# where the word form starts.
LONG_LIST_LAYOUT = """
  const box = document.getElementById('vocabulary-words-list');
  const view = box.getBoundingClientRect();
  const inView = [...box.children].filter((row) => {
    const r = row.getBoundingClientRect();
    return r.bottom > view.top && r.top < view.bottom;
  });
  return {
    rowsInDocument: box.children.length,
    inView: inView.map((row) => [row.getAttribute('aria-posinset'), row.textContent.replace(/Remove$/, '')]),
    setSize: box.firstElementChild && box.firstElementChild.getAttribute('aria-setsize'),
    boxHeight: Math.round(view.height),
    formBelowBox: Math.round(document.getElementById('vocabulary-word-input').getBoundingClientRect().top - view.bottom),
  };
"""


def scenario_long_lists(program, workdir):
    """10,000 words and 10,000 corrections: the panel opens, searches, sorts and adds with every
    entry reachable and the form right below the list; prints how long each took in the page."""
    count = 10000
    data = tempfile.mkdtemp(prefix="appdata-", dir=workdir)
    os.makedirs(os.path.join(data, APP_ID))
    words = [f"Word {i + 1}" for i in range(count)]
    with open(os.path.join(data, APP_ID, "vocabulary.json"), "w", encoding="utf-8") as f:
        json.dump(
            {"words": words, "corrections": [{"from": f"heard {i}", "to": f"meant {i}"} for i in range(count)]}, f
        )
    app = Brindlex(program, workdir, data_folder=data, name="long-lists").start()
    try:
        app.wait_loaded()
        page = Panels(app)
        page.wait("the long lists loaded", lambda s: s["reach"] is not None and len(s["words"]) > 0, timeout=60)
        app.eval("main", LONG_LIST_TIMING)
        figures = {}

        def timed(name, start, done):
            figures[name] = app.eval("main", f"return await window.__timed(() => {{ {start} }}, () => {done})")

        first_word = "document.querySelector('#vocabulary-words-list .vocabulary-word')?.textContent"
        timed(
            "open the panel",
            "document.querySelector('[data-panel=\"vocabulary\"]').click()",
            "document.getElementById('vocabulary-words-list').getBoundingClientRect().height > 0",
        )
        layout = app.eval("main", LONG_LIST_LAYOUT)
        check(layout["rowsInDocument"] <= 100, f"only the rows near the view are in the document: {layout}")
        check_equal(layout["setSize"], str(count), "every word is counted")
        check_equal(layout["inView"][0], ["1", f"Word {count}"], "newest first")
        check(0 <= layout["formBelowBox"] < 200, f"the word form right below the list: {layout}")

        for i, query in enumerate(["w", "wo", "wor", "word", "word ", "word 9", "word 99", "word 999"]):
            field = "document.getElementById('vocabulary-search-input')"
            timed(
                f"search keystroke {i + 1}",
                f"{field}.value = {js(query)}; {field}.dispatchEvent(new Event('input', {{bubbles: true}}))",
                f"{first_word} !== undefined",
            )
        state = page.state()
        check_equal(state["words"][0], "Word 9999", "the search's newest match first")
        timed(
            "clear the search",
            "const f = document.getElementById('vocabulary-search-input'); f.value = ''; "
            "f.dispatchEvent(new Event('input', {bubbles: true}))",
            f"{first_word} === 'Word {count}'",
        )
        timed(
            "sort A-Z",
            "const s = document.getElementById('vocabulary-sort-select'); s.value = 'az'; "
            "s.dispatchEvent(new Event('change'))",
            f"{first_word} === 'Word 1'",
        )
        app.eval(
            "main",
            """
          const box = document.getElementById('vocabulary-words-list');
          box.scrollTop = box.scrollHeight;
          return true""",
        )
        last = wait_until(
            lambda: (lambda l: l if l["inView"] and l["inView"][-1][0] == str(count) else None)(
                app.eval("main", LONG_LIST_LAYOUT)
            ),
            what="the last word in view",
        )
        check_equal(last["inView"][-1], [str(count), f"Word {count}"], "the last word A-Z, reached by scrolling")
        timed(
            "sort newest first",
            "const s = document.getElementById('vocabulary-sort-select'); s.value = 'newest'; "
            "s.dispatchEvent(new Event('change'))",
            f"{first_word} === 'Word {count}'",
        )
        page.fill("vocabulary-word-input", "Brindlex")
        timed(
            "add one word", "document.getElementById('add-vocab-word-button').click()", f"{first_word} === 'Brindlex'"
        )
        page.fill("vocabulary-bulk-input", "\n".join(f"Bulk {i}" for i in range(1000)))
        timed(
            "add a list of 1,000",
            "document.getElementById('add-vocab-words-button').click()",
            f"{first_word} === 'Bulk 999'",
        )
        for name, figure in figures.items():
            print(
                f"{count} words and {count} corrections: {name}: {figure['total']} ms, "
                f"longest gap between frames {figure['longestFrameGap']} ms"
            )
        check(page.state()["error"] is None, f"no error line: {page.state()['error']!r}")
    finally:
        app.stop()


# A frame heartbeat around one real click (or key): from the trusted press on, the longest gap
# between two frames (the longest the page could not draw, nor answer input), and the time from the
# press until `done` first held in a frame. `window.__beat.over` is set a few frames after that.
FRAME_HEARTBEAT = """
  const beat = {last: performance.now(), longest: 0, pressAt: null, doneAt: null, over: false};
  const done = () => (%s);
  const press = (e) => { if (e.isTrusted && beat.pressAt === null) beat.pressAt = performance.now(); };
  const pressType = %s;
  document.addEventListener(pressType, press, true);
  const frame = () => {
    const now = performance.now();
    if (beat.pressAt !== null) beat.longest = Math.max(beat.longest, now - beat.last);
    beat.last = now;
    if (beat.pressAt !== null && beat.doneAt === null && done()) beat.doneAt = now;
    if (beat.doneAt !== null && now - beat.doneAt > 100) {
      beat.over = true;
      document.removeEventListener(pressType, press, true);
    } else {
      requestAnimationFrame(frame);
    }
  };
  requestAnimationFrame(frame);
  window.__beat = beat;
  return true;
"""

# A long list's layout: rows in the document, the set size, the first row's text, the box's height
# and how far below it `form` starts.
LIBRARY_LAYOUT = """
  const box = document.getElementById(%s);
  const view = box.getBoundingClientRect();
  const form = %s;
  const first = box.querySelector('.snippet-trigger');
  return {
    rowsInDocument: box.children.length,
    setSize: box.firstElementChild && box.firstElementChild.getAttribute('aria-setsize'),
    first: first && first.textContent,
    boxHeight: Math.round(view.height),
    formBelowBox: form ? Math.round(document.getElementById(form).getBoundingClientRect().top - view.bottom) : null,
  };
"""


def timed_click(app, selector, done):
    """Clicks `selector` for real and answers the time until `done` (a script expression) held and
    the longest gap between frames meanwhile, in ms."""
    app.eval("main", FRAME_HEARTBEAT % (done, js("mousedown")))
    real_click(app, selector=selector)
    return beat_figures(app, f"a click on {selector}")


def beat_figures(app, what):
    beat = wait_until(
        lambda: app.eval("main", "return window.__beat.over && window.__beat"),
        timeout=120,
        what=f"the page after {what}",
    )
    return {"total": round(beat["doneAt"] - beat["pressAt"]), "longestFrameGap": round(beat["longest"])}


def timed_keys(app, keys, done):
    """Presses `keys` for real (xdotool key names, or text to type after "type:") and answers the time
    from the first key until `done` held and the longest gap between frames meanwhile, in ms."""
    app.eval("main", FRAME_HEARTBEAT % (done, js("keydown")))
    if keys.startswith("type:"):
        xdotool("type", "--delay", "20", keys[len("type:") :])
    else:
        xdotool("key", keys)
    return beat_figures(app, f"the keys {keys}")


def write_library(data, count):
    folder = os.path.join(data, APP_ID)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "snippets.json"), "w", encoding="utf-8") as f:
        json.dump([{"trigger": f"trigger {i + 1}", "expansion": f"text {i + 1}\nsecond line"} for i in range(count)], f)
    with open(os.path.join(folder, "templates.json"), "w", encoding="utf-8") as f:
        json.dump(
            [
                {"name": f"template {i + 1}", "body": "Dear you,\nline two" if i % 2 else "one line"}
                for i in range(count)
            ],
            f,
        )


def press_template_select(app, count):
    """A real press on the Templates panel's chooser opens its list box over every template;
    a real Escape closes it."""
    box = "document.getElementById('active-template-select-settings-list')"
    real_click(app, selector="#active-template-select-settings")
    size = wait_until(
        lambda: app.eval("main", f"return !{box}.hidden && {box}.firstElementChild?.getAttribute('aria-setsize')"),
        what="the chooser's list box",
    )
    check_equal(size, str(count + 1), "entries in the list box once the chooser is pressed")
    xdotool("key", "Escape")
    wait_until(lambda: app.eval("main", f"return {box}.hidden"), what="the list box closed")


def scenario_long_library(program, workdir):
    """1,000 and then 10,000 snippets and templates: each list in its own bounded box with only the
    rows near the view in the document, stored order, the snippet form right below the list; real
    clicks open each panel, add, remove and copy. Prints each action's time and longest frame gap."""
    first_row = "document.querySelector('#%s .snippet-trigger')?.textContent"
    set_size = "document.querySelector('#%s .snippet-item')?.getAttribute('aria-setsize')"
    for count in (1000, 10000):
        data = tempfile.mkdtemp(prefix="appdata-", dir=workdir)
        write_library(data, count)
        app = Brindlex(program, workdir, data_folder=data, name=f"long-library-{count}")
        figures = {}
        try:
            page = started_page(app)
            for panel, box, name in (
                ("snippets", "snippets-list", "trigger"),
                ("templates", "templates-list", "template"),
            ):
                figures[f"{panel}: open the panel"] = timed_click(
                    app,
                    f"[data-panel={panel}]",
                    f"document.getElementById('{box}').getBoundingClientRect().height > 0 "
                    f"&& {first_row % box} === '{name} 1'",
                )
                layout = app.eval(
                    "main", LIBRARY_LAYOUT % (js(box), js("snippet-trigger-input" if panel == "snippets" else None))
                )
                check(
                    layout["rowsInDocument"] <= 100,
                    f"{panel}: only the rows near the view are in the document: {layout}",
                )
                check_equal(layout["setSize"], str(count), f"{panel}: every entry counted")
                check(layout["boxHeight"] <= 600, f"{panel}: the list's box is bounded: {layout}")
                if panel == "snippets":
                    check(0 <= layout["formBelowBox"] < 200, f"the snippet form right below the list: {layout}")
                app.eval(
                    "main", f"const b = document.getElementById('{box}'); b.scrollTop = b.scrollHeight; return true"
                )
                wait_until(
                    lambda: app.eval(
                        "main",
                        f"return [...document.querySelectorAll('#{box} .snippet-trigger')]"
                        f".some((e) => e.textContent === '{name} {count}')",
                    ),
                    what=f"the last {panel[:-1]} reached by scrolling",
                )
                app.eval("main", f"document.getElementById('{box}').scrollTop = 0; return true")
                wait_until(
                    lambda: app.eval("main", f"return {first_row % box} === '{name} 1'"),
                    what=f"the first {panel[:-1]} again",
                )
                if panel == "templates":
                    figures["templates: copy"] = timed_click(
                        app,
                        "#templates-list .template-insert-button",
                        "document.querySelector('#templates-list .template-insert-button').textContent.startsWith('Copied')",
                    )
                figures[f"{panel}: remove the first"] = timed_click(
                    app, f"#{box} .snippet-remove-button", f"{first_row % box} === '{name} 2'"
                )
                if panel == "snippets":
                    page.fill("snippet-trigger-input", "added")
                    page.fill("snippet-expansion-input", "text")
                    figures["snippets: add one"] = timed_click(
                        app, "#add-snippet-button", f"{set_size % box} === '{count}'"
                    )
                else:
                    page.click("templates-tab-new")
                    page.fill("template-name-input", "added")
                    page.fill("template-body-input", "text")
                    figures["templates: add one"] = timed_click(
                        app, "#add-template-button", f"{set_size % box} === '{count}'"
                    )
                    press_template_select(app, count)
            check(page.state()["error"] is None, f"no error line: {page.state()['error']!r}")
            stored = read_json(os.path.join(data, APP_ID, "snippets.json"))
            check_equal(
                (len(stored), stored[0]["trigger"], stored[-1]["trigger"]),
                (count, "trigger 2", "added"),
                "snippets.json after the removal and the add",
            )
        finally:
            app.stop()
        for name, figure in figures.items():
            print(
                f"{count} snippets and {count} templates: {name}: {figure['total']} ms, "
                f"longest gap between frames {figure['longestFrameGap']} ms"
            )


# The Home chooser: its value and, while its list box is open, the active entry.
CHOOSER = "document.getElementById('active-template-select')"
CHOOSER_ACTIVE = "document.querySelector('#active-template-select-list:not([hidden]) .is-active')?.textContent"


def scenario_template_chooser(program, workdir):
    """10,000 templates: the Home chooser opens on a real click and on a real Down at once, Down
    moves, a typed name is found and Enter stores it, Escape leaves the choice as it was. Prints the
    time until each step shows and the longest gap between frames meanwhile."""
    data = tempfile.mkdtemp(prefix="appdata-", dir=workdir)
    os.makedirs(os.path.join(data, APP_ID))
    with open(os.path.join(data, APP_ID, "templates.json"), "w", encoding="utf-8") as f:
        json.dump([{"name": f"T {i:05d}", "body": "b"} for i in range(10000)], f)
    app = Brindlex(program, workdir, data_folder=data, name="template-chooser")
    figures = {}
    try:
        page = started_page(app)
        wait_until(
            lambda: app.eval(
                "main", "return document.getElementById('templates-list').textContent.includes('T 00000')"
            ),
            what="the templates loaded",
        )
        figures["a click opens the list"] = timed_click(app, "#active-template-select", f"{CHOOSER_ACTIVE} === 'None'")
        drawn = app.eval("main", "return document.getElementById('active-template-select-list').children.length")
        check(drawn <= 60, f"only the entries in view are drawn: {drawn}")
        figures["Escape closes it"] = timed_keys(app, "Escape", f"{CHOOSER}.getAttribute('aria-expanded') === 'false'")
        check_equal(app.eval("main", f"return document.activeElement === {CHOOSER}"), True, "the focus on the chooser")
        figures["Down opens the list"] = timed_keys(app, "Down", f"{CHOOSER_ACTIVE} === 'None'")
        figures["Down moves"] = timed_keys(app, "Down", f"{CHOOSER_ACTIVE} === 'T 00000'")
        figures["End moves to the last"] = timed_keys(app, "End", f"{CHOOSER_ACTIVE} === 'T 09999'")
        figures["typing a name finds it"] = timed_keys(app, "type:T 05000", f"{CHOOSER_ACTIVE} === 'T 05000'")
        figures["Enter picks it"] = timed_keys(app, "Return", f"{CHOOSER}.getAttribute('aria-expanded') === 'false'")
        wait_until(
            lambda: app.eval("main", BRIDGE + "return await m.invoke('get_active_template', {})") == "T 05000",
            what="the choice stored",
        )
        wait_until(
            lambda: app.eval(
                "main",
                "return [document.getElementById('active-template-select').value,"
                " document.getElementById('active-template-select-settings').value]",
            )
            == ["T 05000", "T 05000"],
            what="both choosers showing the stored choice",
        )
        check(page.state()["error"] is None, f"no error line: {page.state()['error']!r}")
    finally:
        app.stop()
    for name, figure in figures.items():
        print(
            f"10,000 templates: {name}: {figure['total']} ms, longest gap between frames {figure['longestFrameGap']} ms"
        )


# What each panel's list shows when its file cannot be read, and how each is damaged.
UNREADABLE_FILES = [
    {"file": "snippets.json", "what": "snippets", "panel": "snippets", "lists": [("snippets-list", "snippets")]},
    {"file": "templates.json", "what": "templates", "panel": "templates", "lists": [("templates-list", "templates")]},
    {
        "file": "vocabulary.json",
        "what": "vocabulary",
        "panel": "vocabulary",
        "lists": [("vocabulary-words-list", "custom words"), ("corrections-list", "auto-corrections")],
    },
]

LIST_TEXTS = """
  return %s.map((id) => [...document.getElementById(id).children].map((e) => e.textContent));
"""


def scenario_unreadable(program, workdir):
    """snippets.json cut in half, templates.json holding null and vocabulary.json not UTF-8: each
    panel says in place of its list which file could not be read, that it was left as it is and that
    adding is refused, also after panel switches; an add is refused natively and leaves the file as
    it was; once snippets.json is moved away a snippet is added and listed."""
    data = tempfile.mkdtemp(prefix="appdata-", dir=workdir)
    folder = os.path.join(data, APP_ID)
    os.makedirs(folder)
    whole = json.dumps([{"trigger": f"trigger {i}", "expansion": f"text {i}"} for i in range(50)], indent=2).encode()
    damaged = {
        "snippets.json": whole[: len(whole) // 2],
        "templates.json": b"null",
        "vocabulary.json": b'{"words": ["caf\xe9"], "corrections": []}',
    }
    for name, content in damaged.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
    app = Brindlex(program, workdir, data_folder=data, name="unreadable")
    try:
        app.start()
        app.wait_loaded()
        page = Panels(app)
        # The reach line reads vocabulary.json too, so it stays hidden: the start-up load has ended
        # once the vocabulary's lists have answered.
        page.wait(
            "the start-up load",
            lambda s: s["keyStatus"] != "No key set" and entry_notice(app, "corrections-list", "vocabulary.json"),
            timeout=30,
        )
        for entry in UNREADABLE_FILES:
            page.show(entry["panel"])
            ids = [box for box, _ in entry["lists"]]
            texts = app.eval("main", LIST_TEXTS % js(ids))
            for (box, adding), shown in zip(entry["lists"], texts):
                check_equal(len(shown), 1, f"#{box} holds one notice")
                check(
                    shown[0].startswith(f"Could not read {entry['what']}: "), f"#{box} names the failure: {shown[0]!r}"
                )
                check(
                    shown[0].endswith(
                        f"{entry['file']} in the Brindlex data folder was left as it is. Adding {adding} "
                        "is refused until that file is mended or moved away."
                    ),
                    f"#{box} names the file and the refusal: {shown[0]!r}",
                )
            app.painted("main")
            path = os.path.join(workdir, f"unreadable-{entry['panel']}.png")
            check(screenshot(app.state()["main"], path) > 3, f"a screenshot of the {entry['panel']} panel")
            print(f"screenshot: {path}")

        # Each notice outlasts the switches between the panels.
        for entry in UNREADABLE_FILES:
            page.show(entry["panel"])
            texts = app.eval("main", LIST_TEXTS % js([box for box, _ in entry["lists"]]))
            check(
                all(len(t) == 1 and entry["file"] in t[0] for t in texts),
                f"{entry['panel']} after the switches: {texts}",
            )

        page.show("snippets")
        page.fill("snippet-trigger-input", "sig")
        page.fill("snippet-expansion-input", "Best regards")
        real_click(app, "add-snippet-button")
        state = page.wait("the add refused", lambda s: s["error"] is not None)
        check(state["error"].startswith("Could not read snippets: "), f"the refusal names the read: {state['error']!r}")
        with open(os.path.join(folder, "snippets.json"), "rb") as f:
            check(f.read() == damaged["snippets.json"], "snippets.json is left as it was")
        check(entry_notice(app, "snippets-list", "snippets.json"), "the notice stays after the refused add")

        os.rename(os.path.join(folder, "snippets.json"), os.path.join(folder, "snippets.json.damaged"))
        real_click(app, "add-snippet-button")
        page.wait("the snippet added once the file was moved away", lambda s: s["snippets"] == ["sig"])
        check_equal(
            read_json(os.path.join(folder, "snippets.json")),
            [{"trigger": "sig", "expansion": "Best regards"}],
            "snippets.json after the add",
        )
        app.painted("main")
        path = os.path.join(workdir, "unreadable-snippets-mended.png")
        check(screenshot(app.state()["main"], path) > 3, "a screenshot after the file was moved away")
        print(f"screenshot: {path}")
        for name in ("templates.json", "vocabulary.json"):
            with open(os.path.join(folder, name), "rb") as f:
                check(f.read() == damaged[name], f"{name} is left as it was")

        # The user mends the other two files by hand: opening each panel reads its file again.
        mended = {
            "templates.json": [{"name": "Mended", "body": "Dear you,"}],
            "vocabulary.json": {"words": ["Brindlex"], "corrections": [{"from": "bring lex", "to": "Brindlex"}]},
        }
        for name, content in mended.items():
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                json.dump(content, f)
        page.show("templates")
        wait_until(
            lambda: app.eval("main", LIST_TEXTS % js(["templates-list"]))[0][0].startswith("Mended"),
            what="the mended templates listed once the panel opened",
        )
        page.show("vocabulary")
        state = page.wait(
            "the mended vocabulary listed once the panel opened",
            lambda s: s["words"] == ["Brindlex"] and len(s["corrections"]) == 1,
        )
        check_equal(state["error"], None, "no error line once the files read well")
    finally:
        app.stop()


def entry_notice(app, box, file_name):
    texts = app.eval("main", LIST_TEXTS % js([box]))[0]
    return len(texts) == 1 and file_name in texts[0]


def start_banner_rig(program, provider, workdir):
    """The fake provider (TLS) offering no usable model, so the model check 20 s after start marks
    OpenAI as not responding."""
    config = os.path.join(workdir, "provider.json")
    no_models = json.dumps({"object": "list", "data": [{"id": "no-such-model"}]})
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"routes": [{"method": "GET", "path": "/v1/models", "status": 200, "body": no_models}]}, f)
    output = os.path.join(workdir, "provider-output.log")
    out = open(output, "ab")
    child = subprocess.Popen([provider, "--tls", "--config", config], stdout=out, stderr=subprocess.STDOUT)
    lines = lambda: text_of(output).splitlines()  # noqa: E731
    port = wait_until(lambda: next((l[5:] for l in lines() if l.startswith("port ")), None), what="the fake provider")
    ca = wait_until(lambda: next((l[3:] for l in lines() if l.startswith("ca ")), None), what="its certificate")
    env = {
        "OPENAI_API_KEY": "sk-test-" + secrets.token_hex(8),
        "BRINDLEX_TEST_OPENAI_BASE": f"https://127.0.0.1:{port}",
        "BRINDLEX_TEST_GROQ_BASE": f"https://127.0.0.1:{port}",
        "BRINDLEX_TEST_CA_FILE": ca,
    }
    return child, out, env


def wait_health_banner(page):
    def banner():
        envelope = page.native("get_api_health")
        return envelope.get("ok") and envelope["value"].get("banner")

    return wait_until(banner, timeout=60, interval=1, what="a provider banner from the model check")


def folder_holds(path, text):
    """True when a file below `path` holds `text` (as UTF-8 or UTF-16, as databases keep it)."""
    forms = (text.encode(), text.encode("utf-16-le"))
    for root, _, names in os.walk(path):
        for name in names:
            try:
                with open(os.path.join(root, name), "rb") as f:
                    content = f.read()
            except OSError:
                continue
            if any(form in content for form in forms):
                return True
    return False


def folder_bytes(path):
    total = 0
    for root, _, names in os.walk(path):
        total += sum(os.path.getsize(os.path.join(root, n)) for n in names if os.path.isfile(os.path.join(root, n)))
    return total


def scenario_banner(program, provider, workdir):
    child, out, env = start_banner_rig(program, provider, workdir)
    first = Brindlex(program, workdir, name="banner-first")
    first.extra_env = env
    second = None
    try:
        first.start()
        first.wait_loaded()
        page = Panels(first)
        page.started()
        page.show("ai")
        page.app.eval(
            "main",
            """
          const select = document.getElementById('provider-select');
          select.value = 'openai';
          select.dispatchEvent(new Event('change'));
          return true""",
        )
        page.wait("OpenAI chosen", lambda s: s["keyStatus"] == "OpenAI: no key set")
        banner = wait_health_banner(page)
        page.reload()
        page.started()
        page.wait("the banner shown", lambda s: s["banner"] == banner)
        # The banner keeps to the panel column.
        sides = first.eval(
            "main",
            """
          return ['api-banner', 'panel-home'].map((id) => {
            const r = document.getElementById(id).getBoundingClientRect();
            return [Math.round(r.left), Math.round(r.right)];
          });""",
        )
        check_equal(sides[0], sides[1], "the banner's sides and the panel's")
        page.click("api-banner-dismiss")
        state = page.wait("the banner dismissed", lambda s: s["banner"] is None)
        check_equal(state["dismissed"], banner, "the dismissed text in local storage")
        # Local storage is written behind the page: wait until the web view's files hold the text.
        wait_until(
            lambda: folder_holds(os.path.join(first.data, APP_ID, "webview"), banner),
            what="the dismissed text stored by the web view",
        )
        first.request({"op": "tray", "id": "quit"})
        check_equal(first.process.wait(20), 0, "exit code after Quit")

        data = os.path.join(first.data, APP_ID)
        check(os.path.isdir(os.path.join(data, "webview")), "the web view's data lies in the data folder")
        cache = folder_bytes(os.path.join(data, "webview-cache"))
        check(cache < 256 * 1024, f"the web view keeps no cache of its pages ({cache} bytes)")

        second = Brindlex(program, workdir, data_folder=first.data, name="banner-second")
        second.extra_env = env
        second.start()
        second.wait_loaded()
        page = Panels(second)
        check_equal(wait_health_banner(page), banner, "the same banner after the restart")
        page.reload()
        state = page.started()
        check_equal(state["dismissed"], banner, "the dismissed text survived the restart")
        check(state["banner"] is None, f"the dismissed banner stays hidden after the restart: {state['banner']!r}")

        # Without the remembered text the same banner would show.
        page.app.eval("main", f"localStorage.removeItem({js(DISMISSED_KEY)}); return true")
        page.reload()
        page.started()
        page.wait("the banner shown once forgotten", lambda s: s["banner"] == banner)
        grown = folder_bytes(os.path.join(data, "webview-cache"))
        check(grown < 256 * 1024, f"still no cache after the second run ({grown} bytes)")
    finally:
        first.stop()
        if second:
            second.stop()
        child.terminate()
        child.wait(10)
        out.close()


def started_page(app):
    """Starts `app` and answers its main page once the start-up load has shown its state."""
    app.start()
    app.wait_loaded()
    page = Panels(app)
    page.started()
    return page


def scenario_key_startup(program, workdir):
    """A key saved while the start-up load's key-status read waits in the command queue, held there
    as a keyring that answers slowly holds it: the read answers after the Save was pressed, and
    the page ends showing what native code holds."""
    key = "sk-test-" + secrets.token_hex(16)
    masked = f"{key[:4]}\u2026{key[-4:]}"
    keyring_clear("groq_api_key")
    app = Brindlex(program, workdir, name="key-startup")
    try:
        page = started_page(app)
        check(app.request({"op": "hold_command", "command": "api_key_status"})["ok"], "the read held")
        page.reload()
        wait_until(lambda: app.request({"op": "held"})["waiting"], what="the start-up's key-status read waiting")
        page.show("ai")
        check_equal(page.state()["keyStatus"], "No key set", "the status while the start-up read waits")
        # Every text the status line shows from the Save on.
        app.eval(
            "main",
            """
          const line = document.getElementById('key-status');
          window.__keyStatuses = [];
          new MutationObserver(() => window.__keyStatuses.push(line.textContent))
            .observe(line, {childList: true, characterData: true, subtree: true});
          return true""",
        )
        page.fill("api-key-input", key)
        page.click("save-key-button")
        check(page.state()["keyButtonsOff"], "the key buttons wait for the save")
        # The page's messages arrive in order: once this answers, the save is queued behind the read.
        check_equal(
            page.native("test_hook_echo", {"text": "after the save"}).get("value"),
            "after the save",
            "a message after the save answered",
        )
        check(app.request({"op": "held"})["waiting"], "the start-up read still waits after the save was sent")
        app.request({"op": "release_held"})

        state = page.wait(
            "the start-up load over and the key saved",
            lambda s: s["keySet"] and not s["keyButtonsOff"] and s["reach"] is not None,
            timeout=30,
        )
        app.painted("main")
        state = page.state()
        status = page.native("api_key_status")
        check(status.get("ok") and status["value"]["groq_set"] is True, "native code reads the key as saved")
        check_equal(status["value"]["groq_masked"], masked, "the masked key native code reads")
        check(keyring_lookup("groq_api_key") == key, "the keyring holds the key (value not shown)")
        check_equal(state["keyStatus"], f"Groq: key saved \u2713 ({masked})", "what the page shows at the end")
        shown = app.eval("main", "return window.__keyStatuses")
        check_equal(shown[-1:], [state["keyStatus"]], "the last text the status line showed")
        print("the status line after the Save:", redacted(" | ".join(shown)).replace(masked, "(masked)"))
        check(state["error"] is None, f"no error line: {state['error']!r}")
    finally:
        if app.alive():
            app.request({"op": "release_held"})
        app.stop()
        keyring_clear("groq_api_key")


# The page tests' words in the order of adding, less "Apple" (native code keeps one of two words
# that differ only in letter case); A-Z is the English order those tests expect: 2 before 10, case
# and accents equal and left in stored order (the web view's own collator under C.UTF-8, which
# names the POSIX language, puts Éclair and Zed first).
SORT_WORDS = ["item 10", "apple", "\u00c9clair", "item 2", "eclair", "Zed"]
SORT_WORDS_AZ = ["apple", "\u00c9clair", "eclair", "item 2", "item 10", "Zed"]
SORT_CORRECTIONS = [
    {"from": "bring lex", "to": "Brindlex"},
    {"from": "Ada", "to": "ADA"},
    {"from": "chat g p t", "to": "ChatGPT"},
]
SORT_CORRECTIONS_AZ = ["Ada -> ADA", "bring lex -> Brindlex", "chat g p t -> ChatGPT"]


def choose_sort(page, select_id, value):
    page.app.eval(
        "main",
        f"""
      const select = document.getElementById({js(select_id)});
      select.value = {js(value)};
      select.dispatchEvent(new Event('change'));
      return true""",
    )


def scenario_sort_c(program, workdir):
    """The program run under the C, C.UTF-8 and POSIX locales (the web view reports "en-US" under
    C and POSIX and "C" under C.UTF-8): A-Z in both Vocabulary lists is the English order. Prints
    the web view's languages and the order its collator gives without a language."""
    for language in ("C", "C.UTF-8", "POSIX"):
        data = tempfile.mkdtemp(prefix="appdata-", dir=workdir)
        os.makedirs(os.path.join(data, APP_ID))
        with open(os.path.join(data, APP_ID, "vocabulary.json"), "w", encoding="utf-8") as f:
            json.dump({"words": SORT_WORDS, "corrections": SORT_CORRECTIONS}, f)
        app = Brindlex(program, workdir, data_folder=data, name=f"sort-{language}")
        # LANGUAGE left empty counts as unset; LC_ALL decides every category.
        app.extra_env = {"LANG": language, "LC_ALL": language, "LANGUAGE": ""}
        try:
            page = started_page(app)
            seen = app.eval(
                "main",
                f"""
              const plain = new Intl.Collator(undefined, {{numeric: true, sensitivity: 'base'}});
              return {{languages: navigator.languages, plain: plain.resolvedOptions().locale,
                       order: {js(SORT_WORDS)}.sort(plain.compare)}};""",
            )
            print(
                f"{language}: the web view's languages {seen['languages']!r}; a collator without a language: "
                f"{seen['plain']!r}, sorting {seen['order']!r}"
            )
            page.show("vocabulary")
            # The list draws the rows in view once its box is laid out.
            page.wait(f"{language}: the words newest first", lambda s: s["words"] == list(reversed(SORT_WORDS)))
            choose_sort(page, "vocabulary-sort-select", "az")
            page.wait(f"{language}: the words A-Z", lambda s: s["words"] == SORT_WORDS_AZ)
            page.click("vocab-tab-corrections")
            choose_sort(page, "correction-sort-select", "az")
            page.wait(f"{language}: the corrections A-Z", lambda s: s["corrections"] == SORT_CORRECTIONS_AZ)
            check(page.state()["error"] is None, f"{language}: no error line: {page.state()['error']!r}")
        finally:
            app.stop()


# Types a text into a field as the editor inserts a paste (input events from the editing code,
# not a value set by script).
INSERT_TEXT = """
  const field = document.getElementById(%s);
  field.focus();
  field.select();
  const length = %d;
  const text = %s.repeat(length);
  if (!document.execCommand('insertText', false, text)) { field.value = text; field.dispatchEvent(new Event('input')); }
  return field.value.length;
"""

MB = 1024 * 1024


def scenario_caps(program, workdir):
    """Typed or pasted bodies are held to 1 MB in UTF-8 bytes: a snippet expansion, a template body
    and a pasted word list over it are refused with their message and nothing is stored; a body
    just under it (three-byte characters: a third as many characters as bytes) is stored whole."""
    app = Brindlex(program, workdir, name="caps")
    folder = os.path.join(app.data, APP_ID)
    stored = lambda name: read_json(os.path.join(folder, name))  # noqa: E731
    euro = "\u20ac"  # three bytes in UTF-8
    over, under = MB // 3 + 1, MB // 3  # 1,048,578 and 1,048,575 bytes
    try:
        page = started_page(app)

        def insert(element_id, char, count):
            length = app.eval("main", INSERT_TEXT % (js(element_id), count, js(char)))
            check_equal(length, count * len(char), f"characters typed into #{element_id}")

        page.show("snippets")
        page.fill("snippet-trigger-input", "long")
        insert("snippet-expansion-input", euro, over)
        page.click("add-snippet-button")
        page.wait("the long expansion refused", lambda s: s["error"] is not None)
        check_equal(
            page.state()["error"],
            "Brindlex could not save that snippet. The expansion is larger than 1 MB.",
            "the message for an expansion over 1 MB",
        )
        check(stored("snippets.json") in (None, []), "no snippet stored")
        insert("snippet-expansion-input", euro, under)
        page.click("add-snippet-button")
        state = page.wait("the expansion under 1 MB saved", lambda s: s["snippets"] == ["long"])
        check(state["error"] is None, f"no error line: {state['error']!r}")
        saved = stored("snippets.json")
        check_equal(
            [(s["trigger"], len(s["expansion"].encode())) for s in saved],
            [("long", 3 * under)],
            "snippets.json holds the whole expansion",
        )

        page.show("templates")
        page.click("templates-tab-new")
        page.fill("template-name-input", "Long letter")
        insert("template-body-input", euro, over)
        page.click("add-template-button")
        page.wait("the long body refused", lambda s: s["error"] is not None)
        check_equal(
            page.state()["error"],
            "Brindlex could not save that template. The template body is larger than 1 MB.",
            "the message for a template body over 1 MB",
        )
        check(stored("templates.json") in (None, []), "no template stored")
        insert("template-body-input", euro, under)
        page.click("add-template-button")
        wait_until(
            lambda: app.eval(
                "main",
                "return [...document.querySelectorAll('#templates-list .snippet-trigger')]"
                ".map((e) => e.textContent)",
            )
            == ["Long letter"],
            what="the template under 1 MB listed",
        )
        check(page.state()["error"] is None, f"no error line: {page.state()['error']!r}")
        saved = stored("templates.json")
        check_equal(
            [(t["name"], len(t["body"].encode())) for t in saved],
            [("Long letter", 3 * under)],
            "templates.json holds the whole body",
        )

        page.show("vocabulary")
        word = euro * 10 + ","  # 31 bytes in 11 characters; one line (the editor is slow at many)
        insert("vocabulary-bulk-input", word, MB // len(word.encode()) + 1)
        page.click("add-vocab-words-button")
        page.wait("the long list refused", lambda s: s["error"] is not None)
        check_equal(
            page.state()["error"],
            "Brindlex could not import those custom words. The pasted list is larger than 1 MB.",
            "the message for a pasted list over 1 MB",
        )
        vocabulary = stored("vocabulary.json")
        check(vocabulary is None or vocabulary.get("words") == [], f"no word stored: {str(vocabulary)[:200]}")
        check_equal(page.state()["words"], [], "no word listed")
    finally:
        app.stop()


SCENARIOS = {"key": scenario_key, "lists": scenario_lists, "banner": scenario_banner, "long_lists": scenario_long_lists}
SCENARIOS.update({"key_startup": scenario_key_startup, "sort_c": scenario_sort_c, "caps": scenario_caps})
SCENARIOS.update(
    {
        "long_library": scenario_long_library,
        "unreadable": scenario_unreadable,
        "template_chooser": scenario_template_chooser,
    }
)


def run_scenario(scenario, options, workdir):
    if scenario is scenario_banner:
        scenario(options.program, options.provider, workdir)
    else:
        scenario(options.program, workdir)


def main():
    # Screenshots are kept in DIR.
    return scenario_main(
        SCENARIOS,
        keep=lambda name: name.endswith(".png"),
        prefix="panels-",
        options=("--provider",),
        run=run_scenario,
        redact=redacted,
    )


if __name__ == "__main__":
    sys.exit(main())
