#!/usr/bin/python3
"""The Templates and Backup panels end to end: the real program under Xvfb with its own data
folder, files picked in the real GTK file chooser, the template library on a local https server.

    library_e2e.py --program PATH --provider PATH --copier PATH --out DIR
        {template_file|library|backup|limits|locked_import}

template_file  a template file picked in the file chooser fills the form; "Add template" stores
               it in templates.json and lists it
library        packs of a local https template library (test CA): "Install all" and
               "Install selected" store the served templates in templates.json and list them
backup         "Export settings" writes the bundle into the Downloads folder; a second program
               with a fresh data folder imports it through the file chooser, and the counts the
               page shows match the bundle and the files written
limits         what an import may bring in: a 100 MB command through the bridge and 70 MB pasted
               are refused before anything is read (prints how long the main loop was held), an
               import that would take templates.json past its 64 MiB read bound writes nothing,
               hostile names from a bundle or a template pack are left out and named, and a pack
               of 20,000 templates is refused without a download
locked_import  with the session keyring locked, a bundle imported through the file chooser brings
               in its templates, and the answer names the preferences the keyring kept out

Run inside scripts/with-test-session; exits 77 (skipped) without a display or xdotool.
"""
import datetime
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import (
    Brindlex,
    ProgramError,
    check,
    check_equal,
    scenario_main,
    text_of,  # noqa: E402
    wait_until,
    xdotool,
)
from panels_e2e import APP_ID, Panels, read_json  # noqa: E402
from real_input import choose_file  # noqa: E402
import session_keyring  # noqa: E402

PAGE_STATE = """
  const byId = (id) => document.getElementById(id);
  const shown = (id) => (byId(id).hidden ? null : byId(id).textContent);
  const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
  // A template chooser's entries by their whole names ('' for None), read with its list box opened and closed.
  const options = (id) => {
    byId(id).click();
    const names = [...byId(`${id}-list`).querySelectorAll('[role=option]')].map((o) => o.title);
    byId(id).click();
    return names;
  };
  return {
    error: shown('settings-error'),
    nameInput: byId('template-name-input').value,
    bodyInput: byId('template-body-input').value,
    templates: texts('#templates-list .template-item .snippet-trigger'),
    previews: texts('#templates-list .template-body-preview'),
    homeSelect: options('active-template-select'),
    panelSelect: options('active-template-select-settings'),
    packsShown: !byId('library-packs').hidden,
    packs: [...document.querySelectorAll('#library-packs .library-pack')].map((p) => ({
      head: p.querySelector('.library-pack-head').textContent,
      rows: [...p.querySelectorAll('.library-check-row')].map((r) => r.textContent.trim()),
      install: p.querySelector('.add-snippet-button').textContent,
    })),
    libraryMessage: shown('library-message'),
    backupMessage: shown('backup-message'),
    backupError: byId('backup-message').classList.contains('is-error'),
    snippets: texts('#snippets-list .snippet-trigger'),
    words: texts('#vocabulary-words-list .vocabulary-word'),
    corrections: texts('#corrections-list .vocabulary-correction'),
  };
"""


class Page(Panels):
    """One program and the steps on its Templates and Backup panels."""

    def state(self):
        return self.app.eval("main", PAGE_STATE)

    def call(self, command, args=None):
        """A command called through the page's bridge; answers its value."""
        reply = self.native(command, args)
        check(reply.get("ok"), f"{command} failed: {reply}")
        return reply.get("value")

    def data_file(self, name):
        return read_json(os.path.join(self.app.data, APP_ID, name))


def templates_of(page):
    """templates.json as (name, body) pairs."""
    stored = page.data_file("templates.json")
    if isinstance(stored, dict):
        stored = stored.get("templates")
    check(isinstance(stored, list), f"templates.json holds a list: {stored!r}")
    return [(t["name"], t["body"]) for t in stored]


def start(program, workdir, name, env=None, data_folder=None):
    app = Brindlex(program, workdir, data_folder=data_folder, name=name)
    app.extra_env = env or {}
    app.start()
    app.wait_loaded()
    page = Page(app)
    # The start-up load has run to its end once the template list and the vocabulary line are filled.
    loaded = """return document.getElementById('templates-list').childElementCount > 0
                  && document.getElementById('vocabulary-reach').textContent !== ''"""
    wait_until(lambda: app.eval("main", loaded), timeout=30, what="the start-up load")
    return app, page


# --- a template file through the file chooser ----------------------------------------------

TEMPLATE_BODY = "Dear Dr {name},\n\nThank you for seeing Ms Nowak — Grüße from the clinic.\n\n"


def scenario_template_file(program, _provider, workdir):
    folder = os.path.join(workdir, "letters")
    os.makedirs(folder)
    path = os.path.join(folder, "Clinic Letter.MD")
    with open(path, "w", encoding="utf-8") as f:
        f.write(TEMPLATE_BODY)
    app, page = start(program, workdir, "template-file")
    try:
        page.show("templates")
        page.click("templates-tab-new")
        choose_file(app, "template-file-input", path)
        state = page.wait("the form filled from the file", lambda s: s["nameInput"] != "")
        check_equal(
            (state["nameInput"], state["bodyInput"]),
            ("Clinic Letter", TEMPLATE_BODY),
            "name and body taken from the file",
        )
        check(
            page.data_file("templates.json") is None or templates_of(page) == [],
            "nothing is stored before Add template",
        )

        page.click("add-template-button")
        state = page.wait("the template listed", lambda s: s["templates"] == ["Clinic Letter"])
        check_equal(templates_of(page), [("Clinic Letter", TEMPLATE_BODY.strip())], "templates.json")
        check_equal((state["nameInput"], state["bodyInput"], state["error"]), ("", "", None), "form emptied, no error")
        check_equal(state["previews"], [TEMPLATE_BODY.strip()], "the body's preview")
        check_equal(state["panelSelect"], ["", "Clinic Letter"], "the panel's select offers it")
        check_equal(state["homeSelect"], ["", "Clinic Letter"], "the Home select offers it")
        check_equal(
            app.eval("main", "return document.getElementById('template-file-input').value"),
            "",
            "the file input emptied",
        )

        # The same file picked again fills the form again.
        choose_file(app, "template-file-input", path)
        state = page.wait("the form filled a second time", lambda s: s["nameInput"] != "")
        check_equal((state["nameInput"], state["bodyInput"]), ("Clinic Letter", TEMPLATE_BODY), "second pick")
        check(app.alive(), "still running")
    finally:
        app.stop()


# --- the template library on a local https server ------------------------------------------

CATALOG = [
    {
        "title": "Doctors",
        "blurb": "Letters and notes for the clinic.",
        "templates": [
            {"name": "Referral letter", "file": "referral.txt"},
            {"name": "Discharge summary", "file": "discharge summary.md"},
        ],
    },
    {
        "title": "Legal",
        "blurb": "Everyday legal correspondence.",
        "templates": [
            {"name": "Engagement letter", "file": "engagement.txt"},
            {"name": "Referral letter", "file": "referral-legal.txt"},
        ],
    },
]
FILES = {
    "referral.txt": "Dear colleague,\n\nI am referring {patient} for {reason}.\n",
    "discharge summary.md": "# Discharge summary\n\nAdmitted {date}; discharged in good health.\n",
    "engagement.txt": "Dear client,\n\nThis letter sets out the terms of our engagement.\n",
    "referral-legal.txt": "Dear counsel,\n\nWe refer the matter of {client} to you.\n",
}


def start_library_server(provider, workdir, packs=None, files=None):
    """The fake server (TLS) serving the catalog and the template files under /templates/."""
    catalog = json.dumps({"packs": CATALOG if packs is None else packs})
    routes = [{"method": "GET", "path": "/templates/catalog.json", "status": 200, "body": catalog}]
    for name, body in (FILES if files is None else files).items():
        routes.append(
            {"method": "GET", "path": "/templates/files/" + name.replace(" ", "%20"), "status": 200, "body": body}
        )
    config = os.path.join(workdir, "library.json")
    with open(config, "w", encoding="utf-8") as f:
        json.dump({"routes": routes}, f)
    output = os.path.join(workdir, "library-output.log")
    log = os.path.join(workdir, "library-requests.log")
    out = open(output, "ab")
    child = subprocess.Popen(
        [provider, "--tls", "--config", config, "--log", log], stdout=out, stderr=subprocess.STDOUT
    )
    lines = lambda: text_of(output).splitlines()  # noqa: E731
    port = wait_until(lambda: next((l[5:] for l in lines() if l.startswith("port ")), None), what="the library server")
    ca = wait_until(lambda: next((l[3:] for l in lines() if l.startswith("ca ")), None), what="its certificate")
    env = {"BRINDLEX_TEMPLATE_LIBRARY_BASE": f"https://127.0.0.1:{port}/templates/", "BRINDLEX_TEST_CA_FILE": ca}
    return child, out, env, log


def requested_paths(log):
    return [json.loads(line)["path"] for line in text_of(log).splitlines() if line.strip()]


def scenario_library(program, provider, workdir):
    child, out, env, log = start_library_server(provider, workdir)
    app = None
    try:
        app, page = start(program, workdir, "library", env)
        page.call("save_template", {"name": "referral LETTER", "body": "my own referral"})
        page.show("templates")
        page.click("templates-tab-library")  # opening the subtab loads the catalog
        state = page.wait("the packs shown", lambda s: s["packsShown"] and len(s["packs"]) == 2)
        check_equal(
            [p["head"] for p in state["packs"]],
            ["Doctors2 templates", "Legal2 templates"],
            "pack heads: title and count",
        )
        check_equal(
            [p["rows"] for p in state["packs"]],
            [["Referral letter", "Discharge summary"], ["Engagement letter", "Referral letter"]],
            "template rows",
        )
        check_equal([p["install"] for p in state["packs"]], ["Install all 2", "Install all 2"], "install buttons")
        check_equal(requested_paths(log), ["/templates/catalog.json"], "requests for the catalog")

        # "Install all 2" of the first pack: the stored template of the same name (any case) takes
        # the served body in its place; the other is added.
        app.eval("main", "document.querySelector('#library-packs .add-snippet-button').click(); return true")
        state = page.wait("the pack installed", lambda s: s["libraryMessage"] == "Installed 2 templates from Doctors.")
        check_equal(
            templates_of(page),
            [
                ("referral LETTER", FILES["referral.txt"].strip()),
                ("Discharge summary", FILES["discharge summary.md"].strip()),
            ],
            "templates.json after Install all",
        )
        state = page.wait("the list refreshed", lambda s: len(s["templates"]) == 2)
        check_equal(state["templates"], ["referral LETTER", "Discharge summary"], "My templates after Install all")
        check_equal(state["homeSelect"], ["", "referral LETTER", "Discharge summary"], "Home select after Install all")

        # "Install selected" with the second pack's first row ticked.
        app.eval(
            "main",
            """
          const packs = document.querySelectorAll('#library-packs .library-pack');
          packs[1].querySelector('.library-check').click();
          [...document.querySelectorAll('#library-packs .add-snippet-button')].at(-1).click();
          return true""",
        )
        state = page.wait("the selection installed", lambda s: s["libraryMessage"] == "Installed 1 selected templates.")
        check_equal(
            templates_of(page)[-1],
            ("Engagement letter", FILES["engagement.txt"].strip()),
            "templates.json after Install selected",
        )
        state = page.wait("the list refreshed", lambda s: len(s["templates"]) == 3)
        check_equal(
            state["panelSelect"],
            ["", "referral LETTER", "Discharge summary", "Engagement letter"],
            "the panel's select after Install selected",
        )
        ticked = app.eval("main", "return document.querySelectorAll('#library-packs .library-check:checked').length")
        check_equal(ticked, 0, "ticks cleared")
        paths = requested_paths(log)
        for path in [
            "/templates/files/referral.txt",
            "/templates/files/discharge%20summary.md",
            "/templates/files/engagement.txt",
        ]:
            check(path in paths, f"{path} was fetched: {paths}")
        check("/templates/files/referral-legal.txt" not in paths, f"nothing unticked was fetched: {paths}")
        check_equal(state["error"], None, "no error")
    finally:
        if app:
            app.stop()
        child.terminate()
        child.wait(10)
        out.close()


# --- settings out to the Downloads folder and into a fresh data folder ----------------------

SUMMARY = re.compile(r"^Imported (\d+) templates, (\d+) snippets, (\d+) vocabulary words, (\d+) corrections\.$")


def downloads_env(workdir):
    """A Downloads folder of its own, named by user-dirs.dirs in a config folder of its own."""
    downloads = os.path.join(workdir, "Downloads")
    config = os.path.join(workdir, "config")
    os.makedirs(downloads)
    os.makedirs(config)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_DOWNLOAD_DIR="{downloads}"\n')
    return downloads, {"XDG_CONFIG_HOME": config}


def scenario_backup(program, _provider, workdir):
    downloads, env = downloads_env(workdir)
    first = second = None
    try:
        first, page = start(program, workdir, "backup-first", env)
        for name, body in [
            ("Clinic letter", "Dear {name},"),
            ("Sick note", "Unfit for work until {date}."),
            ("Invoice", "Invoice {number}"),
        ]:
            page.call("save_template", {"name": name, "body": body})
        for trigger, expansion in [("addr", "1 Main Street"), ("sig", "Kind regards, Ana")]:
            page.call("save_snippet", {"trigger": trigger, "expansion": expansion})
        for word in ["Brindlex", "Nowak", "Zoë", "Kubernetes"]:
            page.call("add_vocab_word", {"word": word})
        page.call("add_correction", {"from": "brin lex", "to": "Brindlex"})

        page.show("backup")
        page.click("export-settings-button")
        state = page.wait("the export", lambda s: s["backupMessage"] is not None)
        check(not state["backupError"], f"export succeeded: {state['backupMessage']}")
        exported = os.path.join(downloads, f"Brindlex-Settings-{datetime.date.today().isoformat()}.json")
        check_equal(state["backupMessage"], f"Saved to {exported}", "export message")
        check_equal(sorted(os.listdir(downloads)), [os.path.basename(exported)], "the Downloads folder")
        bundle = read_json(exported)
        check(isinstance(bundle, dict), f"the bundle is a JSON object: {text_of(exported)[:300]}")
        check("api_key" not in text_of(exported).lower(), "no key in the bundle")
        counts = (
            len(bundle["templates"]),
            len(bundle["snippets"]),
            len(bundle["vocabulary"]["words"]),
            len(bundle["vocabulary"]["corrections"]),
        )
        check_equal(counts, (3, 2, 4, 1), "what the bundle holds")
        first.stop()
        first = None

        # A second computer: a fresh data folder, the exported file picked in the file chooser.
        second, page = start(program, workdir, "backup-second", env)
        check_equal(page.state()["templates"], [], "a fresh data folder has no templates")
        page.show("backup")
        stray = os.path.join(workdir, "notes.json")
        with open(stray, "w", encoding="utf-8") as f:
            json.dump({"notes": ["not settings"]}, f)
        choose_file(second, "import-settings-button", stray)
        state = page.wait("the refusal", lambda s: s["backupMessage"] is not None)
        check_equal(
            (state["backupMessage"], state["backupError"]),
            ("This is not an Brindlex settings file.", True),
            "a file that is not a settings bundle",
        )
        check_equal(page.data_file("templates.json"), None, "nothing written after the refusal")

        choose_file(second, "import-settings-button", exported)
        state = page.wait("the import", lambda s: s["backupMessage"] is not None and not s["backupError"])
        check(not state["backupError"], f"import succeeded: {state['backupMessage']}")
        shown = SUMMARY.match(state["backupMessage"])
        check(shown, f"the import summary: {state['backupMessage']!r}")
        check_equal(tuple(int(n) for n in shown.groups()), counts, "the counts the page shows")

        templates = templates_of(page)
        snippets = page.data_file("snippets.json")
        vocabulary = page.data_file("vocabulary.json")
        snippets = snippets.get("snippets") if isinstance(snippets, dict) else snippets
        check_equal([t["name"] for t in bundle["templates"]], [name for name, _ in templates], "templates.json")
        check_equal(snippets, bundle["snippets"], "snippets.json")
        check_equal(
            (vocabulary["words"], vocabulary["corrections"]),
            (bundle["vocabulary"]["words"], bundle["vocabulary"]["corrections"]),
            "vocabulary.json",
        )
        written = (len(templates), len(snippets), len(vocabulary["words"]), len(vocabulary["corrections"]))
        check_equal(written, counts, "the counts in the files written")

        # The panels show what was brought in.
        state = page.wait("the panels refreshed", lambda s: len(s["templates"]) == 3 and len(s["words"]) == 4)
        check_equal(state["templates"], ["Clinic letter", "Sick note", "Invoice"], "My templates after the import")
        check_equal(state["snippets"], ["addr", "sig"], "Snippets after the import")
        check_equal(state["error"], None, "no error")

        # The same file picked again is imported again, and merges into what is there.
        second.eval("main", "document.getElementById('backup-message').textContent = 'before'; return true")
        choose_file(second, "import-settings-button", exported)
        state = page.wait("the second import", lambda s: s["backupMessage"] not in (None, "before"))
        check_equal(state["backupMessage"], shown.group(0), "the second import's summary")
        check_equal([name for name, _ in templates_of(page)], [name for name, _ in templates], "no template doubled")
    finally:
        for app in (first, second):
            if app:
                app.stop()


# --- what an import may bring in ------------------------------------------------------------

HOSTILE_NAMES = ["nul\u0000name", "esc\u001b[2Jname", "line\u2028separator", "n" * 5000]
BRIDGE_LIMIT = "The page sent a command larger than 32 MiB, more than any command takes."
LEFT_OUT_NAMES = "Left out 3 templates with control characters in a name, 1 template with a name over 200 " "characters"


def bundle_text(templates, words=()):
    return json.dumps(
        {
            "brindlex_settings_version": 1,
            "templates": templates,
            "snippets": [],
            "vocabulary": {"words": list(words), "corrections": []},
        }
    )


def longest_main_loop_hold(app, work):
    """Runs `work` while asking the program's main loop for its state over and over; answers what
    `work` answered and the longest the main loop took to answer, in ms."""
    longest = [0.0]
    done = threading.Event()

    def ask():
        while not done.is_set():
            start = time.monotonic()
            app.request({"op": "state"})
            longest[0] = max(longest[0], (time.monotonic() - start) * 1000)

    asker = threading.Thread(target=ask)
    asker.start()
    try:
        answer = work()
    finally:
        done.set()
        asker.join()
    return answer, round(longest[0])


def scenario_limits(program, provider, workdir):
    packs = [
        {
            "title": "Hostile",
            "blurb": "names no one should store",
            "templates": [{"name": name, "file": f"{i}.txt"} for i, name in enumerate(HOSTILE_NAMES + ["Kept"])],
        },
        {
            "title": "Everything",
            "blurb": "twenty thousand",
            "templates": [{"name": f"T {i}", "file": f"t{i}.txt"} for i in range(20000)],
        },
    ]
    files = {f"{i}.txt": f"Body {i}" for i in range(len(HOSTILE_NAMES) + 1)}
    child, out, env, log = start_library_server(provider, workdir, packs, files)
    copier = None
    app = None
    try:
        app, page = start(program, workdir, "limits", env)
        page.call("save_template", {"name": "Mine", "body": "my own"})
        stored = lambda: text_of(os.path.join(app.data, APP_ID, "templates.json"))  # noqa: E731
        before = stored()

        # 100 MB through the bridge: refused unread, the main loop answers on.
        script = """
          const content = '{"brindlex_settings_version":1,"templates":[{"name":"big","body":"' +
            'x'.repeat(100 * 1024 * 1024) + '"}]}';
          return await window.webkit.messageHandlers.brindlex.postMessage({cmd: 'import_settings', args: {content}});"""
        reply, held = longest_main_loop_hold(app, lambda: json.loads(app.eval("main", script)))
        check_equal(reply, {"ok": False, "error": BRIDGE_LIMIT}, "the 100 MB command")
        print(f"100 MB command through the bridge: the main loop answered within {held} ms at the longest")
        check_equal(stored(), before, "templates.json after the 100 MB command")

        # 70 MB on the clipboard, pasted: refused before it is read.
        report = os.path.join(workdir, "copied.txt")
        copier = subprocess.Popen([CLIPBOARD_COPIER, report], stdin=subprocess.PIPE)
        pasted = bundle_text([{"name": "big", "body": "x" * (70 * 1024 * 1024)}])
        copier.stdin.write(b"copy " + pasted.encode() + b"\n")
        copier.stdin.flush()
        wait_until(
            lambda: os.path.exists(report) and os.path.getsize(report) == len(pasted), timeout=60, what="the 70 MB copy"
        )
        page.show("backup")
        state, held = longest_main_loop_hold(
            app,
            lambda: (
                page.click("paste-settings-button"),
                page.wait("the paste's answer", lambda s: s["error"] is not None, timeout=60),
            )[1],
        )
        check_equal(state["error"], "This settings file is larger than 16 MiB.", "the 70 MB paste")
        print(f"70 MB pasted: the main loop answered within {held} ms at the longest")
        check_equal(stored(), before, "templates.json after the 70 MB paste")

        # Hostile names from a bundle file: left out and named.
        hostile = os.path.join(workdir, "hostile.json")
        with open(hostile, "w", encoding="utf-8") as f:
            f.write(
                bundle_text(
                    [{"name": n, "body": "b"} for n in HOSTILE_NAMES] + [{"name": "Fine", "body": "ok"}],
                    ["nul\u0000word", "Nowak"],
                )
            )
        choose_file(app, "import-settings-button", hostile)
        state = page.wait("the hostile import", lambda s: s["backupMessage"] is not None)
        check_equal(
            state["backupMessage"],
            "Imported 1 templates, 0 snippets, 1 vocabulary words, 0 corrections. "
            + LEFT_OUT_NAMES
            + ", 1 vocabulary word with control characters in a name.",
            "the hostile import's answer",
        )
        check_equal([name for name, _ in templates_of(page)], ["Mine", "Fine"], "templates.json after it")
        check_equal(page.data_file("vocabulary.json")["words"], ["Nowak"], "vocabulary.json after it")

        # templates.json near its read bound: an import that would take it over writes nothing.
        body = "b" * (1024 * 1024 - 64)
        near = [{"name": f"stored {i}", "body": body} for i in range(60)]
        with open(os.path.join(app.data, APP_ID, "templates.json"), "w", encoding="utf-8") as f:
            json.dump(near, f)
        before = stored()
        large = os.path.join(workdir, "large.json")
        with open(large, "w", encoding="utf-8") as f:
            f.write(bundle_text([{"name": f"new {i}", "body": body} for i in range(8)]))
        app.eval("main", "document.getElementById('backup-message').textContent = 'before'; return true")
        choose_file(app, "import-settings-button", large)
        state = page.wait("the large import", lambda s: s["backupMessage"] not in (None, "before"), timeout=60)
        check_equal(
            (state["backupMessage"], state["backupError"]),
            ("Could not save templates: the file would be larger than 64 MiB. Nothing was imported.", True),
            "the large import's answer",
        )
        check(stored() == before, "templates.json is left as it was")
        check_equal(len(page.call("get_templates")), 60, "templates.json still reads")

        # The template library: hostile names left out, 20,000 templates refused unfetched.
        with open(os.path.join(app.data, APP_ID, "templates.json"), "w", encoding="utf-8") as f:
            json.dump([], f)
        check_equal(
            page.call("install_library_pack", {"title": "Hostile"}),
            "Installed 1 templates from Hostile. " + LEFT_OUT_NAMES + ".",
            "the hostile pack",
        )
        check_equal([name for name, _ in templates_of(page)], ["Kept"], "templates.json after the hostile pack")
        reply = page.native("install_library_pack", {"title": "Everything"})
        check_equal(
            reply,
            {"ok": False, "error": "Could not install 20000 templates: Brindlex installs at most 100 " "at a time."},
            "the pack of 20,000",
        )
        fetched = [path for path in requested_paths(log) if path.startswith("/templates/files/t")]
        check_equal(fetched, [], "no template of the 20,000 fetched")
        check(app.alive(), "still running")
    finally:
        if copier:
            copier.stdin.write(b"quit\n")
            copier.stdin.close()
            copier.wait(10)
        if app:
            app.stop()
        child.terminate()
        child.wait(10)
        out.close()


def prompt_shown():
    return (
        subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--class", "gcr-prompter"], capture_output=True
        ).returncode
        == 0
    )


def scenario_locked_import(program, _provider, workdir):
    app = None
    collection = None
    try:
        app, page = start(program, workdir, "locked-import")
        page.call("set_cleanup_mode", {"mode": "polished"})
        bundle = os.path.join(workdir, "bundle.json")
        with open(bundle, "w", encoding="utf-8") as f:
            json.dump(
                {
                    "brindlex_settings_version": 1,
                    "templates": [{"name": "Weekly", "body": "Summary"}],
                    "cleanup_mode": "professional",
                    "provider": "openai",
                    "active_template": "weekly",
                },
                f,
            )
        collection = session_keyring.lock()
        check(session_keyring.locked(), "the keyring is locked")
        page.show("backup")
        choose_file(app, "import-settings-button", bundle)
        state = page.wait("the import's answer", lambda s: s["backupMessage"] is not None)
        check_equal(
            (state["backupMessage"], state["backupError"]),
            (
                "Imported 1 templates, 0 snippets, 0 vocabulary words, 0 corrections. The cleanup mode, the "
                "provider and the active template were not imported: Couldn't access platform secure storage: "
                "the keyring is locked.",
                False,
            ),
            "the answer",
        )
        check_equal(templates_of(page), [("Weekly", "Summary")], "templates.json")
        page.wait("the templates listed", lambda s: s["templates"] == ["Weekly"])
        check_equal(page.call("get_cleanup_mode"), "polished", "the cleanup mode kept")
    finally:
        # The import asked the desktop to unlock: the prompt is dismissed as a user would.
        try:
            wait_until(prompt_shown, timeout=10, what="the unlock prompt")
            wait_until(
                lambda: (xdotool("key", "Escape"), not prompt_shown())[1],
                timeout=20,
                interval=0.5,
                what="the unlock prompt to go",
            )
        except ProgramError:
            pass
        if collection:
            session_keyring.unlock(collection)
        if app:
            app.stop()


SCENARIOS = {
    "template_file": scenario_template_file,
    "library": scenario_library,
    "backup": scenario_backup,
    "limits": scenario_limits,
    "locked_import": scenario_locked_import,
}


CLIPBOARD_COPIER = None  # the program that copies to the clipboard as an application does (--copier)


def run_scenario(scenario, options, workdir):
    global CLIPBOARD_COPIER
    CLIPBOARD_COPIER = options.copier
    scenario(options.program, options.provider, workdir)


def main():
    return scenario_main(
        SCENARIOS, prefix="library-", options=("--provider", "--copier"), tools=("xdotool",), run=run_scenario
    )


if __name__ == "__main__":
    sys.exit(main())
