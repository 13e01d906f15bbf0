#!/usr/bin/python3
"""Nothing leaves the machine: the real program, its WebKit child processes included, runs with a
resolver shim preloaded that records every host name looked up. The program does everything that
reaches outside (the update check, the model check of both providers, the template library, the
support report) against the test session's addresses; every name asked must be localhost.

    lookups_e2e.py --program PATH --recorder PATH --out DIR lookups

Run inside scripts/with-test-session; exits 77 (skipped) without a display.
"""
import os
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import BRIDGE, Brindlex, SETTLE, check, check_equal, scenario_main, wait_until  # noqa: E402

LOCAL_NAMES = {"localhost", "::1"}


def listener():
    """A loopback socket that takes connections and answers nothing: a stand-in provider."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    server.setblocking(False)
    return server


def connected(server):
    """True once something connected to `server`."""
    try:
        client, _ = server.accept()
    except BlockingIOError:
        return False
    client.close()
    return True


def lookups(record):
    """(pid, function, name, service) of every recorded lookup."""
    try:
        with open(record, encoding="utf-8", errors="replace") as f:
            return [tuple(line.split(" ", 3)) for line in f.read().splitlines() if line.count(" ") >= 3]
    except FileNotFoundError:
        return []


def stays_here(name):
    return name in LOCAL_NAMES or name.startswith("127.")


def descendants(pid):
    """The pids of every process started below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def maps_library(pid, path):
    with open(f"/proc/{pid}/maps") as f:
        return any(line.rstrip().endswith(path) for line in f)


def scenario_lookups(scenario, options, workdir):
    recorder = os.path.realpath(options.recorder)
    record = os.path.join(workdir, "lookups.txt")
    preload = {
        "LD_PRELOAD": " ".join(filter(None, [recorder, os.environ.get("LD_PRELOAD")])),
        "BRINDLEX_LOOKUP_RECORD": record,
    }
    # The recorder records: a lookup of localhost by another program under it.
    subprocess.run(
        [sys.executable, "-c", "import socket; socket.getaddrinfo('localhost', 9)"],
        env=dict(os.environ, **preload),
        check=True,
    )
    check_equal([name for _, _, name, _ in lookups(record)], ["localhost"], "the recorder's own check")
    os.remove(record)
    # Stand-in providers that take the connection of each model check and answer nothing.
    providers = {"OpenAI": listener(), "Groq": listener()}
    base = {name: f"https://127.0.0.1:{server.getsockname()[1]}" for name, server in providers.items()}
    app = Brindlex(options.program, workdir, name="lookups")
    app.extra_env = dict(
        preload,
        OPENAI_API_KEY="sk-lookup-test",
        BRINDLEX_TEST_OPENAI_BASE=base["OpenAI"],
        BRINDLEX_TEST_GROQ_BASE=base["Groq"],
    )
    app.start()
    try:
        app.wait_loaded()
        saved = app.eval(
            "main",
            BRIDGE
            + SETTLE
            + "return await settle(m.invoke('save_api_key', {provider: 'groq', key: 'gsk_lookup_test'}));",
        )
        check_equal(saved, {"ok": True, "v": None}, "the Groq key saved")
        outside = app.eval(
            "main",
            BRIDGE
            + SETTLE
            + """
          return {
            library: await settle(m.invoke('fetch_library_catalog', {})),
            report: await settle(m.invoke('send_diagnostic_report', {})),
          };
        """,
        )
        check(not outside["library"]["ok"], f"the template library is out of reach: {outside['library']}")
        check(not outside["report"]["ok"], f"the support report is out of reach: {outside['report']}")
        wait_until(lambda: "updater: the update check failed" in app.log_text(), what="the update check")
        for provider, server in providers.items():
            wait_until(lambda: connected(server), timeout=60, what=f"the {provider} model check")

        # Every process of the program resolves through the recorder, the WebKit ones included.
        processes = {pid: process_name(pid) for pid in [app.process.pid, *descendants(app.process.pid)]}
        webkit = [name for name in processes.values() if name.startswith("WebKit")]
        check(
            any(n.startswith("WebKitNetwork") for n in webkit) and any(n.startswith("WebKitWeb") for n in webkit),
            f"the WebKit processes run: {processes}",
        )
        for pid, name in processes.items():
            check(maps_library(pid, recorder), f"process {pid} ({name}) runs with the lookup recorder")

        asked = lookups(record)
        away = sorted(
            {
                f"{name} (by {function} in {processes.get(int(pid), pid)})"
                for pid, function, name, _ in asked
                if not stays_here(name)
            }
        )
        check_equal(away, [], "names looked up other than localhost")
    finally:
        app.stop()
        for server in providers.values():
            server.close()


def main():
    return scenario_main({"lookups": None}, prefix="network-", options=("--recorder",), run=scenario_lookups)


if __name__ == "__main__":
    sys.exit(main())
