"""Drives a test build of Brindlex through its control socket (BRINDLEX_TEST_CONTROL), with the checks
and desktop helpers the end-to-end scripts share."""
import json
import os
import socket
import subprocess
import tempfile
import time

# The application identifier: the keyring's service attribute of every setting.
APP_ID = "app.brindlex.desktop"


class ProgramError(AssertionError):
    pass


def machine_bound(seconds):
    """A bound of `seconds` on an idle machine, longer on a busy one (the load per core when the
    wait begins). Bounds are generous: a wait ends as soon as its condition holds."""
    cores = len(os.sched_getaffinity(0)) or 1  # the cores this test may run on, not the machine's
    return seconds * max(1.0, os.getloadavg()[0] / cores)


def wait_until(predicate, timeout=30.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + machine_bound(timeout)
    last = None
    while time.monotonic() < deadline:
        try:
            last = predicate()
            if last:
                return last
        except (OSError, ValueError) as error:  # socket not there yet, half-written state
            last = error
        time.sleep(interval)
    raise ProgramError(f"timed out waiting for {what} (last: {last!r})")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise AssertionError(f"{what}: expected {expected!r}, got {actual!r}")


BRIDGE = "const m = await import(document.querySelector('link[rel=\"modulepreload\"]').href);\n"
SETTLE = "const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e}));\n"


def screenshot(state, path):
    import gi

    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk

    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, state["x"], state["y"], state["width"], state["height"])
    pixbuf.savev(path, "png", [], [])
    pixels = pixbuf.get_pixels()
    return len(set(pixels[i : i + 3] for i in range(0, min(len(pixels), 400000), 4 * 97)))


def fake_browser(out):
    """A desktop entry that takes http and https addresses and writes them to a file instead."""
    root = os.path.join(out, "desktop")
    os.makedirs(os.path.join(root, "data", "applications"), exist_ok=True)
    os.makedirs(os.path.join(root, "config"), exist_ok=True)
    record = os.path.join(root, "opened.txt")
    script = os.path.join(root, "fake-browser.sh")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
    os.chmod(script, 0o755)
    with open(os.path.join(root, "data", "applications", "fake-browser.desktop"), "w") as f:
        f.write(
            "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + script + " %u\n"
            "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n"
        )
    with open(os.path.join(root, "config", "mimeapps.list"), "w") as f:
        f.write(
            "[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
            "x-scheme-handler/https=fake-browser.desktop\n"
        )
    return {"XDG_DATA_HOME": os.path.join(root, "data"), "XDG_CONFIG_HOME": os.path.join(root, "config")}, record


def read_opened(record):
    try:
        with open(record) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def text_of(path):
    """The text of a file, "" when it is missing."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout.strip()


def bus_daemon_call(method, *args):
    """gdbus's printed reply to org.freedesktop.DBus.<method>(args) on the session bus."""
    command = ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus"]
    command += ["--method", f"org.freedesktop.DBus.{method}", *args]
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Brindlex:
    """One running program with its own data folder."""

    def __init__(self, program, workdir, data_folder=None, name="brindlex"):
        self.program = program
        self.workdir = workdir
        self.data = data_folder or tempfile.mkdtemp(prefix="appdata-", dir=workdir)
        # A socket path must fit in sun_path (108 bytes), whatever folder the build lives in.
        self.socket_path = os.path.join(
            tempfile.mkdtemp(prefix="bx-", dir=os.environ.get("XDG_RUNTIME_DIR")), f"{name}.sock"
        )
        self.output_path = os.path.join(self.workdir, f"{name}-output.log")
        self.process = None
        self.extra_env = {}

    def env(self):
        env = dict(os.environ)
        env["APPDATA"] = self.data
        env["BRINDLEX_TEST_CONTROL"] = self.socket_path
        env.update(self.extra_env)
        return env

    def start(self):
        self.output = open(self.output_path, "ab")
        self.process = subprocess.Popen([self.program], env=self.env(), stdout=self.output, stderr=subprocess.STDOUT)
        wait_until(
            lambda: os.path.exists(self.socket_path) and self.request({"op": "state"}).get("ok"),
            what="the control socket",
        )
        return self

    def start_again(self, timeout=15):
        """A second start of the program with the same data; answers its exit code."""
        second = subprocess.run(
            [self.program], env=self.env(), stdout=self.output, stderr=subprocess.STDOUT, timeout=machine_bound(timeout)
        )
        return second.returncode

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def request(self, message):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(machine_bound(30))
            s.connect(self.socket_path)
            s.sendall((json.dumps(message) + "\n").encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        return json.loads(data.decode())

    def state(self):
        return self.request({"op": "state"})["windows"]

    def eval(self, window, script):
        reply = self.request({"op": "eval", "window": window, "script": script})
        if not reply.get("ok"):
            raise ProgramError(f"script failed in {window}: {reply.get('error')}")
        return reply.get("value")

    def painted(self, window):
        """Waits until the page of `window` has drawn a frame with what it shows now."""
        return self.eval(
            window, "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));" " return true"
        )

    def wait_loaded(self):
        seen = {}

        def loaded():
            seen["windows"] = self.state()
            return all(w.get("loaded") for w in seen["windows"].values())

        try:
            return wait_until(loaded, what="both pages loaded")
        except ProgramError as error:
            # Which page did not finish, and where it was: a page stuck loading is otherwise silent.
            pages = {
                label: {key: window.get(key) for key in ("loaded", "uri", "visible", "mapped")}
                for label, window in seen.get("windows", {}).items()
            }
            raise ProgramError(f"{error}; pages: {pages}") from None

    def log_text(self):
        path = os.path.join(self.data, "app.brindlex.desktop", "brindlex.log")
        try:
            with open(path, encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stop(self):
        if self.alive():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if getattr(self, "output", None):
            self.output.close()


def scenario_main(
    scenarios, keep=lambda name: False, prefix="", options=(), tools=(), run=None, redact=lambda text: text
):
    """Command line of an end-to-end script: --program PATH --out DIR [the extra `options`, each
    required] SCENARIO. Runs the scenario in a fresh folder under DIR, through `run(scenario,
    options, workdir)` (by default `scenario(program, workdir)`); without a test session or one of
    the `tools` it exits 77 (skipped). On success the files `keep` accepts are moved up to DIR as
    artefacts and the folder goes; on failure it stays and the programs' output is printed, passed
    through `redact` first."""
    import argparse
    import shutil
    import traceback

    parser = argparse.ArgumentParser()
    for name in ("--program", "--out", *options):
        parser.add_argument(name, required=True)
    parser.add_argument("scenario", choices=sorted(scenarios))
    given = parser.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("skipped: needs scripts/with-test-session (X display and session bus)")
        return 77
    for tool in tools:
        if not shutil.which(tool):
            print(f"skipped: needs {tool}")
            return 77
    os.makedirs(given.out, exist_ok=True)
    workdir = tempfile.mkdtemp(prefix=f"{prefix}{given.scenario}-", dir=given.out)
    # Settings live in the session keyring, which every program of the test session shares: each
    # scenario starts from none, whatever an earlier one stored.
    subprocess.run(["secret-tool", "clear", "service", APP_ID], check=False, capture_output=True, timeout=20)
    scenario = scenarios[given.scenario]
    try:
        if run:
            run(scenario, given, workdir)
        else:
            scenario(given.program, workdir)
    except (AssertionError, ProgramError, subprocess.CalledProcessError):
        print(redact(traceback.format_exc()))
        for name in sorted(os.listdir(workdir)):
            if name.endswith("-output.log"):
                with open(os.path.join(workdir, name), errors="replace") as f:
                    print(f"--- {name} ---\n{redact(f.read()[-4000:])}")
        return 1
    for name in os.listdir(workdir):
        if keep(name):
            shutil.move(os.path.join(workdir, name), os.path.join(given.out, name))
    shutil.rmtree(workdir, ignore_errors=True)
    print(f"{given.scenario}: passed")
    return 0
