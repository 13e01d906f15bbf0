#!/usr/bin/python3
"""The self-update end to end, on the real program under Xvfb installed per user from a package of
this build (0.4.7), with a next release 0.4.8 (the same program linked with the version of
version_next.cpp, or a stand-in that fails). Scenarios:

  update            0.4.8 is offered on a local https update server, installed on "Update now" and
                    restarted into; it confirms, `current` names it, 0.4.7 is kept. A login entry
                    left naming the 0.4.7 folder is repointed at start-up to the install's program.
  broken            the signed 0.4.8 program exits 1 at once: the 0.4.7 program that watched it
                    starts in its place, the page says so once, 0.4.8 is not offered again.
  hung              the 0.4.8 program holds the single-instance name and never shows a window: its
                    watcher ends it at the bound and 0.4.7 comes back.
  unwatched         the broken 0.4.8 with its watcher killed (a logout, an OOM kill): `current`
                    never named it, so the next start runs 0.4.7 and refuses 0.4.8; a broken
                    0.4.9 installed with --install is started by the next start and refused too.
  crash_points      a kill after each rename of an --install and of the new version's first start
                    leaves `current` naming the newest version that has started.
  install_race      an --install stopped while it holds the install lock, and a start meanwhile:
                    the new version is kept, recorded and started by the next start.
  percent_path      an install under a path with a '%': the menu and login entries start Brindlex
                    through `gio launch`.
  percent_home      the same with a '%' in HOME (launcher, install and entries all under it).
  restart_held      "Update now" while the hotkey is held: the restart waits (the banner says so)
                    until the speech is transcribed and pasted into the target window and the
                    user's clipboard text is back, then runs 0.4.8.
  restart_transcribing  the same, pressed while the dictation's cleanup request is pending.
  killed            a trial ended by SIGTERM in its first second is tried again by the next start,
                    which confirms it; a trial ended that way twice is refused, saying how it ended.
  two_starts        a start while the trial is starting (stopped before it claims the single-
                    instance name) leaves it to come up; a start holding the name meanwhile is
                    waited for by the trial instead of the trial handing over to it.
  full_disk         the install on a small tmpfs (a private mount namespace), filled as soon as
                    the watcher runs: the trial tells its watcher it is up, is not ended at the
                    bound, and records its start once there is room.
  current_folder    `current` made a copy of the version's folder (a restore that followed links):
                    the main window says what is wrong and that --install repairs it, "Update now"
                    fails with that reason in the log, and --install repairs it.
  unloadable        the good 0.4.7 program no longer loads (a library it links is gone): --install
                    of 0.4.8, then of 0.4.8 again over a broken 0.4.8, makes `current` name the
                    new folder at once; the launcher, the menu entry and the login entry start it.

    update_e2e.py --build DIR --next-program PATH --next-version 0.4.8 --out DIR SCENARIO

Run inside scripts/with-test-session; exits 77 (skipped) without a display.
"""
import argparse
import base64
import http.server
import json
import os
import signal
import shutil
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import Brindlex, ProgramError, bus_daemon_call, machine_bound, wait_until  # noqa: E402
from shell_e2e import PasteTarget  # noqa: E402

OFFERED = "Version {} is ready — takes under a minute."
RESTORED = "Brindlex {} could not start{}, so {} was restored."


def login_exec(config_home):
    """The Exec value of the login entry, or None without one."""
    try:
        with open(os.path.join(config_home, "autostart", "Brindlex.desktop")) as f:
            lines = [line[5:].rstrip("\n") for line in f if line.startswith("Exec=")]
    except FileNotFoundError:
        return None
    return lines[0] if lines else ""


def write_login_entry(config_home, program):
    """A login entry as an older start wrote it, naming `program` (a path without reserved characters)."""
    os.makedirs(os.path.join(config_home, "autostart"), exist_ok=True)
    with open(os.path.join(config_home, "autostart", "Brindlex.desktop"), "w") as f:
        f.write(
            f"[Desktop Entry]\nType=Application\nName=Brindlex\nExec={program}\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n"
        )


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 signed by it."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run(
        [
            "openssl",
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            ca_key,
            "-out",
            ca_cert,
            "-days",
            "2",
            "-subj",
            "/CN=Brindlex update test CA",
        ]
    )
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run(
        [
            "openssl",
            "x509",
            "-req",
            "-in",
            csr,
            "-CA",
            ca_cert,
            "-CAkey",
            ca_key,
            "-CAcreateserial",
            "-out",
            cert,
            "-days",
            "2",
            "-extfile",
            ext,
        ]
    )
    return ca_cert, cert, key


class UpdateServer:
    """https on 127.0.0.1: the manifest and the package, from memory; records request paths."""

    def __init__(self, cert, key):
        self.routes = {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests.append(self.path)
                body, kind = server.routes.get(self.path, (b'{"error":"no route"}', "application/json"))
                self.send_response(200 if self.path in server.routes else 404)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.base = f"https://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()


def cpack(build, out):
    os.makedirs(out, exist_ok=True)
    run(["cpack", "-G", "TGZ", "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    packages = [n for n in os.listdir(out) if n.endswith(".tar.gz")]
    assert len(packages) == 1, packages
    return os.path.join(out, packages[0])


HUNG_PROGRAM = """#!/usr/bin/python3
# A release that hangs before its windows while it holds the single-instance name.
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("app.brindlex.desktop", 4)), None, 0, -1, None)
GLib.MainLoop().run()
"""


def broken_program(go_file):
    """A release whose program fails as one linked against a library the system lacks; with
    `go_file`, only once that file exists (so a test can act before it fails)."""
    wait = f'while [ ! -e "{go_file}" ]; do sleep 0.05; done\n' if go_file else ""
    return f"#!/bin/sh\n{wait}echo 'brindlex: error while loading shared libraries' >&2\nexit 1\n"


def next_package(first_package, program, version, work, script=None):
    """The first package's tree with the next program and version, packed again; `script`, when
    given, is the text of the program instead."""
    stage = os.path.join(work, f"stage-{version}")
    os.makedirs(stage)
    with tarfile.open(first_package) as tar:
        tar.extractall(stage)
    if script is not None:
        with open(os.path.join(stage, "bin", "brindlex"), "w") as f:
            f.write(script)
        os.chmod(os.path.join(stage, "bin", "brindlex"), 0o755)
    else:
        shutil.copy2(program, os.path.join(stage, "bin", "brindlex"))
    with open(os.path.join(stage, "share", "brindlex", "version"), "w") as f:
        f.write(version + "\n")
    path = os.path.join(work, f"brindlex-{version}-linux-x86_64.tar.gz")
    with tarfile.open(path, "w:gz") as tar:
        for name in sorted(os.listdir(stage)):
            tar.add(os.path.join(stage, name), arcname=name)
    return path


BANNER = (
    "(() => { const b = document.getElementById('update-banner'); return b.hidden ? '' :"
    " document.getElementById('update-text').textContent; })()"
)
VERSION_LINE = "document.getElementById('app-version').textContent"
SETTINGS_LINE = (
    "(() => { const l = document.getElementById('settings-error'); return l.hidden ? '' :" " l.textContent; })()"
)


def watchers():
    """The ids of the running "--await-start" watchers."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/cmdline", "rb") as f:
                if b"\0--await-start\0" in f.read():
                    found.append(int(name))
        except OSError:
            pass
    return found


class Rig:
    """A per-user install of this build's package (0.4.7) in a private HOME, and the programs
    started from it."""

    def __init__(self, args, work, data_name="data", home_name="home"):
        self.args, self.work = args, work
        self.home = os.path.join(work, home_name)
        self.data_home = os.path.join(work, data_name) if data_name else os.path.join(self.home, ".local", "share")
        os.makedirs(self.home)
        self.config_home = os.path.join(self.home, ".config")
        self.env = dict(os.environ, HOME=self.home, XDG_DATA_HOME=self.data_home, XDG_CONFIG_HOME=self.config_home)
        self.programs = []
        self.server = None
        self.extra = {}
        # The release package of this build, and the first install from it (the README's command).
        self.first = cpack(args.build, os.path.join(work, "pack"))
        assert os.path.basename(self.first) == "brindlex-0.4.7-linux-x86_64.tar.gz", self.first
        self.unpacked = os.path.join(work, "unpacked")
        os.makedirs(self.unpacked)
        run(["tar", "-xzf", self.first, "-C", self.unpacked])
        installed = self.install(self.first).stdout
        print(installed)
        assert "Install time: " in installed, installed
        self.root = os.path.join(self.data_home, "app.brindlex.desktop")
        self.launcher = os.path.join(self.home, ".local", "bin", "brindlex")
        self.stable = os.path.join(self.root, "current", "bin", "brindlex")
        assert self.current() == "versions/0.4.7"
        assert os.path.realpath(self.launcher) == os.path.join(self.root, "versions", "0.4.7", "bin", "brindlex")
        self.entry = os.path.join(self.data_home, "applications", "app.brindlex.desktop.desktop")
        assert "Exec=" in open(self.entry).read()

    def install(self, package, check=True, **extra_env):
        """`brindlex --install PACKAGE` with the unpacked 0.4.7 program."""
        return subprocess.run(
            [os.path.join(self.unpacked, "bin", "brindlex"), "--install", package],
            check=check,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            env=dict(self.env, **extra_env),
        )

    def current(self):
        return os.readlink(os.path.join(self.root, "current"))

    def record(self):
        with open(os.path.join(self.root, "install-state.json")) as f:
            return json.load(f)

    def serve(self, package):
        """The update server offering `package` as the next version, signed by a key the test build trusts."""
        work = self.work
        run(["minisign", "-G", "-W", "-p", os.path.join(work, "test.pub"), "-s", os.path.join(work, "test.key")])
        run(["minisign", "-S", "-s", os.path.join(work, "test.key"), "-m", package])
        public_key = base64.b64encode(open(os.path.join(work, "test.pub"), "rb").read()).decode()
        signature = base64.b64encode(open(package + ".minisig", "rb").read()).decode()
        ca, cert, key = make_certificates(work)
        self.server = UpdateServer(cert, key)
        manifest = {
            "version": "v" + self.args.next_version,
            "notes": "The next release",
            "pub_date": "2026-12-16T10:00:00Z",
            "platforms": {
                "linux-x86_64-tgz": {"url": self.server.base + "/brindlex-next.tar.gz", "signature": signature}
            },
        }
        self.server.routes["/updates/latest.json"] = (json.dumps(manifest).encode(), "application/json")
        self.server.routes["/brindlex-next.tar.gz"] = (open(package, "rb").read(), "application/gzip")
        self.extra.update(
            BRINDLEX_TEST_CA_FILE=ca,
            BRINDLEX_TEST_UPDATE_ENDPOINT=self.server.base + "/updates/latest.json",
            BRINDLEX_TEST_UPDATE_PUBKEY=public_key,
        )

    def program(self, path=None, **extra_env):
        """A Brindlex started from `path` (the launcher) that shares one control socket with the
        programs that take its place; answers it once its pages have loaded."""
        program = Brindlex(path or self.launcher, self.work, name=f"brindlex-{len(self.programs)}")
        if self.programs:
            program.socket_path, program.data = self.programs[0].socket_path, self.programs[0].data
        program.extra_env = dict(
            HOME=self.home,
            XDG_DATA_HOME=self.data_home,
            XDG_CONFIG_HOME=self.config_home,
            BRINDLEX_TEST_OPENAI_BASE="http://127.0.0.1:9",
            BRINDLEX_TEST_GROQ_BASE="http://127.0.0.1:9",
        )
        program.extra_env.update(self.extra)
        program.extra_env.update(extra_env)
        self.programs.append(program)
        return program

    def page_value(self, script):
        if not self.programs:
            return None
        try:  # the page of a new process may not be there yet
            return self.programs[0].eval("main", script)
        except (ProgramError, OSError, ValueError):
            return None

    def shown_version(self):
        return self.page_value(f"const v = document.getElementById('app-version'); return v && {VERSION_LINE};")

    def wait_for_version_line(self, version, what, timeout=60):
        """Waits until the main window's version line names `version`."""
        wait_until(lambda: self.shown_version() == f"Brindlex v{version}", timeout=timeout, interval=0.5, what=what)

    def answering_pid(self):
        if not self.programs:
            return None
        try:
            return self.programs[0].request({"op": "state"})["pid"]
        except (OSError, ValueError, KeyError):
            return None

    def wait_restored(self, failed, pid_before, ended=None):
        """The 0.4.7 program answers in place of `failed`, and its page says so once, with how
        `failed` ended when its watcher saw that."""
        wait_until(
            lambda: self.answering_pid() not in (None, pid_before),
            timeout=60,
            interval=0.5,
            what="the restored program",
        )
        notices = [
            RESTORED.format(failed, f" ({e})" if e else "", "0.4.7")
            for e in (ended if isinstance(ended, tuple) else (ended,))
        ]
        notice = wait_until(
            lambda: next((n for n in notices if self.page_value(f"return {SETTINGS_LINE};") == n), None),
            timeout=30,
            interval=0.5,
            what="the notice of the restored version",
        )
        wait_until(lambda: self.shown_version() == "Brindlex v0.4.7", timeout=20, what="the version line of 0.4.7")
        assert self.current() == "versions/0.4.7"
        record = self.record()
        assert record["good"] == "0.4.7" and record["trying"] == "" and record["refused"] == failed, record
        assert record["note"] == "", "the page is told once"
        assert self.programs[0].log_text().count("updates: " + notice) == 1, self.programs[0].log_text()

    def quit_all(self):
        """Ends every Brindlex of this rig (the ones that took another's place included)."""
        for program in self.programs:
            program.stop()
        pid = self.answering_pid()
        if pid is not None:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            wait_until(lambda: not os.path.exists(f"/proc/{pid}"), timeout=20, what="the program ended")
        for watcher in watchers():
            try:
                with open(f"/proc/{watcher}/environ", "rb") as f:
                    ours = f"HOME={self.home}".encode() in f.read().split(b"\0")
                if ours:
                    os.kill(watcher, signal.SIGKILL)
            except OSError:
                pass

    def close(self):
        self.quit_all()
        for program in self.programs:
            try:
                shutil.copy(program.output_path, os.path.join(self.args.out, os.path.basename(program.output_path)))
            except OSError:
                pass
        if self.server is not None:
            self.server.stop()


def offer_and_update(rig, program):
    """Starts `program`, waits for the offer of the next version and presses "Update now"."""
    program.start()
    program.wait_loaded()
    wait_until(
        lambda: program.eval("main", f"return {VERSION_LINE};") == "Brindlex v0.4.7",
        timeout=20,
        what="the version line of 0.4.7",
    )
    wait_until(
        lambda: program.eval("main", f"return {BANNER};") == OFFERED.format(rig.args.next_version),
        timeout=20,
        what="the update banner",
    )
    pid = program.request({"op": "state"})["pid"]
    program.eval("main", "document.getElementById('update-now-button').click(); return null;")
    return pid


def scenario_update(rig):
    args = rig.args
    rig.serve(next_package(rig.first, args.next_program, args.next_version, rig.work))
    # A login entry from an older start names the version's folder; the start repoints it.
    write_login_entry(rig.config_home, os.path.join(rig.root, "versions", "0.4.7", "bin", "brindlex"))
    program = rig.program()
    program.start()
    program.wait_loaded()
    wait_until(lambda: login_exec(rig.config_home) == rig.stable, timeout=20, what="the login entry naming current")
    # Switched off and on in the page, the entry names the stable program too.
    toggle = "document.getElementById('launch-at-login-toggle')"
    wait_until(lambda: program.eval("main", f"return {toggle}.checked;") is True, what="the login switch on")
    program.eval("main", f"{toggle}.click(); return null;")
    wait_until(lambda: login_exec(rig.config_home) is None, timeout=20, what="the login entry removed")
    wait_until(lambda: program.eval("main", f"return !{toggle}.disabled;"), what="the switch enabled again")
    program.eval("main", f"{toggle}.click(); return null;")
    wait_until(lambda: login_exec(rig.config_home) == rig.stable, timeout=20, what="the login entry written again")
    program.stop()
    program = rig.program(OPENAI_API_KEY="sk-update-e2e")
    first_pid = offer_and_update(rig, program)

    # The program ends and starts the new version from its own folder; once it has confirmed,
    # `current` names it and the page shows 0.4.8.
    rig.wait_for_version_line(args.next_version, "the version line of the new version")
    wait_until(
        lambda: rig.current() == f"versions/{args.next_version}", timeout=20, what="current naming the new version"
    )
    assert os.path.isfile(os.path.join(rig.root, "versions", "0.4.7", "bin", "brindlex")), "0.4.7 is kept"
    assert program.alive(), "the restarted program runs"
    new_pid = program.request({"op": "state"})["pid"]
    print(f"restarted in place (pid {first_pid} -> {new_pid})")
    # The provider key the program keeps from its other children reaches the new version.
    with open(f"/proc/{new_pid}/environ", "rb") as environ:
        assert b"OPENAI_API_KEY=sk-update-e2e\0" in environ.read(), "the restarted program has the environment's key"
    record = rig.record()
    assert record["good"] == args.next_version and record["previous"] == "0.4.7" and record["trying"] == "", record
    assert login_exec(rig.config_home) == rig.stable
    assert os.path.realpath(rig.stable) == os.path.join(rig.root, "versions", args.next_version, "bin", "brindlex")
    # The new version checks again and finds nothing newer: no banner.
    wait_until(lambda: rig.server.requests.count("/updates/latest.json") >= 2, timeout=20, what="the second check")
    assert program.eval("main", f"return {BANNER};") == ""
    assert rig.server.requests.count("/brindlex-next.tar.gz") == 1


def scenario_broken(rig):
    args = rig.args
    rig.serve(next_package(rig.first, None, args.next_version, rig.work, script=broken_program(None)))
    write_login_entry(rig.config_home, rig.stable)
    program = rig.program()
    first_pid = offer_and_update(rig, program)
    # The restart into the broken release ends with its exit status; the watching 0.4.7
    # program starts in its place with the same control socket.
    wait_until(lambda: program.process.poll() is not None, timeout=60, what="the broken release ending")
    assert program.process.returncode == 1, program.process.returncode
    rig.wait_restored(args.next_version, first_pid, "it ended with exit status 1")
    assert login_exec(rig.config_home) == rig.stable
    # The release that could not start is not offered again.
    wait_until(lambda: rig.server.requests.count("/updates/latest.json") >= 2, timeout=20, what="the second check")
    assert rig.page_value(f"return {BANNER};") == ""


def scenario_hung(rig):
    args = rig.args
    rig.serve(next_package(rig.first, None, args.next_version, rig.work, script=HUNG_PROGRAM))
    program = rig.program(BRINDLEX_TEST_TRIAL_BOUND_MS="4000")
    first_pid = offer_and_update(rig, program)
    # `current` never names the trial; at the bound its watcher ends it and starts 0.4.7.
    wait_until(lambda: program.process.poll() is not None, timeout=60, what="the hung release ended by its watcher")
    assert program.process.returncode == -signal.SIGKILL, program.process.returncode
    rig.wait_restored(args.next_version, first_pid, "it did not show its windows within 4 s")
    # A later start hands over to the restored program (the name is no longer held).
    second = subprocess.run(
        [rig.launcher],
        env=rig.programs[0].env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=machine_bound(30),
    )
    assert second.returncode == 0, second.stdout


def scenario_unwatched(rig):
    args = rig.args
    go = os.path.join(rig.work, "go")
    rig.serve(next_package(rig.first, None, args.next_version, rig.work, script=broken_program(go)))
    program = rig.program()
    offer_and_update(rig, program)
    # The watcher goes before the release fails.
    watcher = wait_until(lambda: watchers(), timeout=60, what="the watcher")[0]
    os.kill(watcher, signal.SIGKILL)
    wait_until(lambda: not os.path.exists(f"/proc/{watcher}"), what="the watcher gone")
    open(go, "w").close()
    wait_until(lambda: program.process.poll() is not None, timeout=60, what="the broken release ending")
    assert rig.current() == "versions/0.4.7", "current never named the version on trial"
    # The next start through the launcher runs 0.4.7 and refuses 0.4.8.
    rig.program().start()
    rig.wait_restored(args.next_version, None)
    rig.quit_all()

    # A broken 0.4.9 installed from a package file: `current` stays; the next start tries it
    # (watched), and 0.4.7 comes back.
    broken = next_package(rig.first, None, "0.4.9", rig.work, script=broken_program(go))
    printed = rig.install(broken).stdout
    assert "the next start runs it" in printed, printed
    assert rig.current() == "versions/0.4.7"
    assert rig.record()["trying"] == "0.4.9", rig.record()
    starter = rig.program()
    starter.process = subprocess.Popen(
        [rig.launcher], env=starter.env(), stdout=open(starter.output_path, "ab"), stderr=subprocess.STDOUT
    )
    wait_until(lambda: starter.process.poll() is not None, timeout=60, what="the trial of 0.4.9 ending")
    assert starter.process.returncode == 1, starter.process.returncode
    rig.wait_restored("0.4.9", None, "it ended with exit status 1")


def wait_settled(rig):
    """No watcher and no program of the rig runs any more."""
    wait_until(lambda: not watchers(), timeout=60, what="the watchers ended")
    wait_until(lambda: all(not p.alive() for p in rig.programs), timeout=60, what="the programs ended")


def scenario_crash_points(rig):
    args = rig.args
    package = next_package(rig.first, args.next_program, args.next_version, rig.work)
    # A kill right after each rename of an install leaves the started 0.4.7 as `current`.
    for step in (1, 2):
        killed = rig.install(package, check=False, BRINDLEX_TEST_RENAME_STEP=f"unpacked/bin/brindlex:{step}:kill")
        assert killed.returncode == -signal.SIGKILL, (step, killed.returncode, killed.stdout)
        assert rig.current() == "versions/0.4.7", (step, rig.current())
    printed = rig.install(package).stdout
    assert rig.current() == "versions/0.4.7", printed
    # (A kill after the folder was placed leaves a folder named after the version; the next
    # install takes a folder of its own.)
    assert rig.record()["trying"].startswith(args.next_version), rig.record()
    # The leftovers of the killed installs went with that install.
    assert [n for n in os.listdir(os.path.join(rig.root, "versions")) if n.startswith(".")] == []

    # The new version's first start, killed after its record write and after its switch: every
    # later start runs the newest version that has started, and `current` names it. (A reinstall
    # of the same package is a version on trial of its own, in a folder of its own.)
    for step in (1, 2):
        if step == 2:
            rig.install(package)
        trial = rig.record()["trying"]
        program = rig.program(BRINDLEX_TEST_RENAME_STEP=f"versions/{trial}/bin/brindlex:{step}:kill")
        program.process = subprocess.Popen(
            [rig.launcher], env=program.env(), stdout=open(program.output_path, "ab"), stderr=subprocess.STDOUT
        )
        wait_until(lambda: program.process.poll() is not None, timeout=60, what=f"the kill at step {step}")
        assert program.process.returncode == -signal.SIGKILL, program.process.returncode
        wait_settled(rig)
        rig.program().start()
        rig.wait_for_version_line(args.next_version, f"the new version running after the kill at step {step}")
        wait_until(lambda: rig.current() == f"versions/{trial}", timeout=20, what="current naming it")
        record = rig.record()
        assert record["good"] == trial and record["trying"] == "" and record["refused"] == "", record
        rig.quit_all()


def scenario_install_race(rig):
    args = rig.args
    package = next_package(rig.first, args.next_program, args.next_version, rig.work)
    # The install stops itself right after it placed the new folder, holding the install lock.
    installer = subprocess.Popen(
        [os.path.join(rig.unpacked, "bin", "brindlex"), "--install", package],
        env=dict(rig.env, BRINDLEX_TEST_RENAME_STEP="unpacked/bin/brindlex:1:stop"),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )

    def stopped():
        assert installer.poll() is None, installer.communicate()[0]
        with open(f"/proc/{installer.pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    wait_until(stopped, timeout=60, what="the install stopped after placing its folder")
    # A start meanwhile: it waits for the lock (bounded), comes up, and tidies only after the install.
    program = rig.program()
    program.start()
    program.wait_loaded()
    os.kill(installer.pid, signal.SIGCONT)
    out, _ = installer.communicate(timeout=machine_bound(60))
    assert installer.returncode == 0, (installer.returncode, out)
    assert os.path.isfile(os.path.join(rig.root, "versions", args.next_version, "bin", "brindlex")), out
    assert rig.current() == "versions/0.4.7"
    # (A kill after the folder was placed leaves a folder named after the version; the next
    # install takes a folder of its own.)
    assert rig.record()["trying"].startswith(args.next_version), rig.record()
    rig.quit_all()
    # The next start runs it, and it becomes current.
    rig.program().start()
    rig.wait_for_version_line(args.next_version, "the new version started")
    wait_until(lambda: rig.current() == f"versions/{args.next_version}", timeout=20, what="current naming it")
    assert os.path.isfile(os.path.join(rig.root, "versions", "0.4.7", "bin", "brindlex")), "0.4.7 is kept"


def gio_launch(rig, entry, program):
    """Starts `entry` the way the desktop does, with the test program's environment."""
    # The started program inherits gio's output: a file, not a pipe that would stay open.
    with open(program.output_path, "ab") as output:
        launched = subprocess.run(
            ["gio", "launch", entry],
            env=program.env(),
            stdout=output,
            stderr=subprocess.STDOUT,
            timeout=machine_bound(30),
        )
    assert launched.returncode == 0, open(program.output_path, errors="replace").read()[-2000:]
    wait_until(
        lambda: os.path.exists(program.socket_path) and program.request({"op": "state"}).get("ok"),
        what=f"Brindlex started from {entry}",
    )


def scenario_percent_path(rig):
    assert "%" in rig.root
    # Where HOME holds a '%' too, the entries cannot name a plainer path (the launcher).
    assert "%" not in rig.launcher or "Exec=/bin/sh -c" in open(rig.entry).read()
    program = rig.program()
    gio_launch(rig, rig.entry, program)
    program.wait_loaded()
    # A loaded page may not have run its script yet: the switch is clicked once the start-up load has
    # read it (the lists it fills after the switch are filled), or its read would undo the click.
    loaded = """return document.getElementById('snippets-list').textContent.trim() !== ''
                  && document.getElementById('templates-list').textContent.trim() !== ''"""
    wait_until(lambda: program.eval("main", loaded), what="the start-up load")
    toggle = "document.getElementById('launch-at-login-toggle')"
    wait_until(
        lambda: program.eval("main", f"return !{toggle}.disabled && !{toggle}.checked;"), what="the login switch"
    )
    program.eval("main", f"{toggle}.click(); return null;")
    login_entry = os.path.join(rig.config_home, "autostart", "Brindlex.desktop")
    wait_until(
        lambda: login_exec(rig.config_home) is not None or rig.page_value(f"return {SETTINGS_LINE};"),
        timeout=20,
        what="the login entry",
    )
    autostart = os.path.join(rig.config_home, "autostart")
    assert login_exec(rig.config_home), (
        rig.page_value(f"return {SETTINGS_LINE};"),
        os.listdir(autostart) if os.path.isdir(autostart) else None,
        rig.page_value(f"return {toggle}.checked;"),
    )
    rig.quit_all()
    if os.path.exists(program.socket_path):
        os.unlink(program.socket_path)
    gio_launch(rig, login_entry, program)


TRANSCRIPT = "hello from the update test"
RESTART_WAITING = "The update is installed. Brindlex restarts once the dictation in progress is delivered."


class FakeProvider:
    """The fake provider (plain http on 127.0.0.1) answering with TRANSCRIPT; with `hold`, its chat
    completions wait until hold_file exists."""

    def __init__(self, rig, hold):
        self.log = os.path.join(rig.work, "provider.log")
        self.hold_file = os.path.join(rig.work, "release-chat")
        port_file = os.path.join(rig.work, "provider.port")
        command = [
            os.path.join(rig.args.build, "tests", "e2e", "fake_server", "brindlex_fake_provider"),
            "--port-file",
            port_file,
            "--log",
            self.log,
            "--transcript",
            TRANSCRIPT,
        ]
        if hold:
            command += ["--hold-chat", self.hold_file]
        self.output = open(os.path.join(rig.work, "provider-output.log"), "ab")
        self.process = subprocess.Popen(command, stdout=self.output, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(port_file), what="the fake provider listening")
        self.base = "http://127.0.0.1:" + open(port_file).read().strip()

    def paths(self):
        try:
            with open(self.log) as f:
                return [json.loads(line)["path"] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self):
        self.process.kill()  # a held request would keep an orderly stop waiting
        self.process.wait()
        self.output.close()


def restart_during_dictation(rig, phase):
    """ "Update now" during a dictation (`phase`: "held" while the hotkey is held, "transcribing"
    while its cleanup request is pending): the text reaches the target window, the user's clipboard
    text is put back (where a clipboard manager keeps it), and only then the new version runs."""
    args = rig.args
    rig.serve(next_package(rig.first, args.next_program, args.next_version, rig.work))
    provider = FakeProvider(rig, hold=phase == "transcribing")
    target = PasteTarget(os.path.join(args.build, "tests", "e2e", "target_window", "brindlex_target_window"), rig.work)
    speech = os.path.join(rig.work, "speech.wav")
    run(["espeak-ng", "-w", speech, "hello from the update test, this is a sentence long enough to hear"])
    try:
        program = rig.program(
            OPENAI_API_KEY="sk-update-test",
            BRINDLEX_TEST_OPENAI_BASE=provider.base,
            BRINDLEX_TEST_GROQ_BASE=provider.base,
        )
        program.start()
        program.wait_loaded()
        wait_until(lambda: "shortcut registered: Ctrl+Shift+Space" in program.log_text(), what="the hotkey")
        wait_until(
            lambda: program.eval("main", f"return {BANNER};") == OFFERED.format(args.next_version),
            timeout=20,
            what="the update banner",
        )
        first_pid = program.request({"op": "state"})["pid"]
        # The user's own text on the clipboard, and a clipboard manager that keeps what it holds.
        target.focus()
        target.send("copy the user's text")
        wait_until(lambda: target.read(".copied") == "the user's text", what="the user's text copied")
        target.send("manage announced 0")
        wait_until(lambda: os.path.exists(target.report + ".managing"), what="the target managing the clipboard")

        def press_update_now():
            program.eval("main", "document.getElementById('update-now-button').click(); return null;")
            wait_until(
                lambda: program.eval("main", f"return {BANNER};") == RESTART_WAITING,
                timeout=120,
                interval=0.2,
                what="the banner saying the restart waits for the dictation",
            )
            assert program.request({"op": "state"})["pid"] == first_pid, "restarted during the dictation"

        subprocess.run(["xdotool", "keydown", "ctrl+shift+space"], check=True)
        wait_until(lambda: "recording started" in program.log_text(), what="the recording")
        if phase == "held":
            press_update_now()
        run(["paplay", "--device=vmic_sink", speech])
        subprocess.run(["xdotool", "keyup", "space"], check=True)
        subprocess.run(["xdotool", "keyup", "ctrl+shift"], check=True)
        if phase == "transcribing":
            wait_until(lambda: "/v1/chat/completions" in provider.paths(), timeout=60, what="the cleanup request")
            press_update_now()
            assert target.text() == "", target.text()
            open(provider.hold_file, "w").close()

        wait_until(lambda: target.text() == TRANSCRIPT, timeout=60, what="the dictation pasted into the target")
        rig.wait_for_version_line(args.next_version, "the new version after the dictation", timeout=90)
        assert target.text() == TRANSCRIPT, target.text()
        assert provider.paths().count("/v1/audio/transcriptions") == 1, provider.paths()
        assert target.managed()[-1:] == ["the user's text"], target.managed()
        log = program.log_text()
        delivered = log.index("paste: done")
        assert log.index("restart: waiting until the dictation in progress is delivered") < delivered, log
        assert delivered < log.index("restart: the dictation was delivered") < log.rindex("--- Brindlex started"), log
    finally:
        target.close()
        provider.close()


def unloadable_program(work):
    """A program linked against a library that is then removed, as a system upgrade may leave one."""
    folder = os.path.join(work, "gone")
    os.makedirs(folder)
    with open(os.path.join(folder, "l.c"), "w") as f:
        f.write("int f(void){return 0;}\n")
    with open(os.path.join(folder, "m.c"), "w") as f:
        f.write("int f(void);int main(void){return f();}\n")
    run(["gcc", "-shared", "-fPIC", "-o", "libgone.so", "l.c"], cwd=folder)
    run(["gcc", "-o", "bad", "m.c", "./libgone.so"], cwd=folder)
    os.unlink(os.path.join(folder, "libgone.so"))
    return os.path.join(folder, "bad")


def started_version(rig, start):
    """Starts Brindlex with `start(program)`, answers the version its page shows, and ends it."""
    program = rig.program()
    if os.path.exists(program.socket_path):
        os.unlink(program.socket_path)
    start(program)
    program.wait_loaded()
    shown = wait_until(lambda: rig.shown_version(), timeout=30, what="the version line")
    rig.quit_all()
    return shown


def scenario_unloadable(rig):
    args = rig.args
    bad = unloadable_program(rig.work)
    shutil.copy(bad, os.path.join(rig.root, "versions", "0.4.7", "bin", "brindlex"))
    failed = subprocess.run(
        [rig.launcher],
        env=rig.env,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=machine_bound(30),
    )
    assert failed.returncode != 0 and "libgone.so" in failed.stdout, (failed.returncode, failed.stdout)
    package = next_package(rig.first, args.next_program, args.next_version, rig.work)
    printed = rig.install(package).stdout
    print(printed)
    assert (
        "Repaired: Brindlex 0.4.7 (versions/0.4.7) does not start (it ended with exit status 127: " in printed
    ), printed
    assert "libgone.so" in printed and f"current now names versions/{args.next_version}" in printed, printed
    assert f"(current -> versions/{args.next_version})" in printed, printed
    assert rig.current() == f"versions/{args.next_version}"
    record = rig.record()
    assert record["good"] == args.next_version and record["trying"] == "" and record["previous"] == "0.4.7", record
    shown = f"Brindlex v{args.next_version}"
    assert started_version(rig, lambda p: p.start()) == shown, "the launcher"
    assert started_version(rig, lambda p: gio_launch(rig, rig.entry, p)) == shown, "the menu entry"
    write_login_entry(rig.config_home, rig.stable)
    login_entry = os.path.join(rig.config_home, "autostart", "Brindlex.desktop")
    assert started_version(rig, lambda p: gio_launch(rig, login_entry, p)) == shown, "the login entry"

    # The same version again over a copy of it that no longer loads: a folder of its own, current at once.
    shutil.copy(bad, os.path.join(rig.root, "versions", args.next_version, "bin", "brindlex"))
    printed = rig.install(package).stdout
    assert f"Repaired: Brindlex {args.next_version} (versions/{args.next_version}) does not start" in printed, printed
    assert rig.current().startswith(f"versions/{args.next_version}_"), rig.current()
    assert started_version(rig, lambda p: p.start()) == shown, "the launcher after the reinstall"


def program_file(pid):
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return None


def start_trial(rig, folder):
    """Starts the launcher, whose good program hands over to the trial in `folder`; answers the
    program once its process runs the trial's file (before the trial has loaded its libraries)."""
    trial_program = os.path.join(rig.root, "versions", folder, "bin", "brindlex")
    starter = rig.program()
    starter.process = subprocess.Popen(
        [rig.launcher], env=starter.env(), stdout=open(starter.output_path, "ab"), stderr=subprocess.STDOUT
    )
    wait_until(
        lambda: program_file(starter.process.pid) == trial_program or starter.process.poll() is not None,
        timeout=60,
        interval=0.0005,
        what="the trial's program running",
    )
    assert starter.process.poll() is None, open(starter.output_path, errors="replace").read()[-2000:]
    return starter


def output_of(program):
    return open(program.output_path, errors="replace").read()


def ignores(pid, number):
    with open(f"/proc/{pid}/status") as f:
        mask = next(int(line.split()[1], 16) for line in f if line.startswith("SigIgn:"))
    return bool(mask & (1 << (number - 1)))


def kill_trial_at_once(rig, folder, logout=False):
    """Starts the trial in `folder` and ends it with SIGTERM as soon as its program runs; with
    `logout`, its watcher gets SIGTERM too, as at the end of a session."""
    starter = start_trial(rig, folder)
    if logout:
        for watcher in wait_until(lambda: watchers(), timeout=60, interval=0.0005, what="the watcher"):
            # Once it runs (it stays for the trial's end), as a logout seconds after the start.
            wait_until(lambda: ignores(watcher, signal.SIGTERM), timeout=30, interval=0.001, what="the watcher set up")
            os.kill(watcher, signal.SIGTERM)
    os.kill(starter.process.pid, signal.SIGTERM)
    wait_until(lambda: starter.process.poll() is not None, timeout=60, what="the trial ended")
    return starter


def scenario_killed(rig):
    args = rig.args
    # Ended from outside twice (a logout, then a `kill`): tried again once, then refused, and the
    # page says how it ended.
    rig.install(next_package(rig.first, args.next_program, args.next_version, rig.work))
    starter = kill_trial_at_once(rig, args.next_version, logout=True)
    wait_until(lambda: not watchers(), timeout=60, what="the watcher ended")
    assert "the next start tries it again" in output_of(starter), output_of(starter)
    record = rig.record()
    assert record["trying"] == args.next_version and not record["attempted"] and record["retried"], record
    assert record["refused"] == "" and rig.current() == "versions/0.4.7", record
    assert rig.answering_pid() is None, "nothing was started in its place"
    kill_trial_at_once(rig, args.next_version)
    # (The end signal may reach it before or after it set up its own handling of it.)
    rig.wait_restored(
        args.next_version, None, ("it was ended by signal 15 (Terminated)", "it ended with exit status 0")
    )
    rig.quit_all()

    # Ended from outside once: the next start runs it, and it becomes current (0.4.9 here, the
    # same program in a package of the next version number).
    rig.install(next_package(rig.first, args.next_program, "0.4.9", rig.work))
    starter = kill_trial_at_once(rig, "0.4.9")
    wait_until(lambda: not watchers(), timeout=60, what="the watcher ended")
    assert rig.record()["retried"] and rig.record()["refused"] == args.next_version, rig.record()
    rig.program().start()
    wait_until(lambda: rig.current() == "versions/0.4.9", timeout=60, interval=0.5, what="the trial tried again")
    record = rig.record()
    assert record["good"] == "0.4.9" and record["trying"] == "" and not record["retried"], record


NAME_HOLDER = """#!/usr/bin/python3
# Another start holding the single-instance name: says when it is registered and when it is activated.
import sys
from gi.repository import Gio, GLib
app = Gio.Application(application_id="app.brindlex.desktop")
app.connect("activate", lambda a: print("activated", flush=True))
app.register(None)
print("registered" if not app.get_is_remote() else "remote", flush=True)
GLib.MainLoop().run()
"""


def name_owned():
    out = bus_daemon_call("NameHasOwner", "app.brindlex.desktop")
    return "true" in out


def scenario_two_starts(rig):
    args = rig.args
    rig.install(next_package(rig.first, args.next_program, args.next_version, rig.work))
    # The first start runs the trial's file; stopped there, it has not claimed the name yet.
    first = start_trial(rig, args.next_version)
    os.kill(first.process.pid, signal.SIGSTOP)
    assert not name_owned(), "the trial claimed the name before it could be stopped"
    # A second start meanwhile gets the name, finds the trial starting and leaves it to come up.
    second = subprocess.run(
        [rig.launcher],
        env=first.env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        timeout=machine_bound(60),
    )
    assert second.returncode == 0, second.stdout
    assert f"Brindlex {args.next_version} is starting; it takes over from this start" in second.stdout, second.stdout
    record = rig.record()
    assert record["trying"] == args.next_version and record["refused"] == "", record
    # Another holder of the name when the trial claims it: the trial waits for it to go.
    holder = subprocess.Popen([sys.executable, "-c", NAME_HOLDER], stdout=subprocess.PIPE, text=True)
    assert holder.stdout.readline().strip() == "registered"
    os.kill(first.process.pid, signal.SIGCONT)
    assert holder.stdout.readline().strip() == "activated", "the trial found the name held"
    holder.kill()
    holder.wait()
    rig.wait_for_version_line(args.next_version, "the trial up")
    wait_until(lambda: rig.current() == f"versions/{args.next_version}", timeout=20, what="current naming it")
    assert first.process.poll() is None and rig.answering_pid() == first.process.pid
    assert rig.record()["refused"] == "", rig.record()


def scenario_full_disk(rig):
    args = rig.args
    package = next_package(rig.first, args.next_program, args.next_version, rig.work)
    rig.serve(package)
    program = rig.program(BRINDLEX_TEST_TRIAL_BOUND_MS="4000")
    offer_and_update(rig, program)
    wait_until(lambda: watchers(), timeout=60, interval=0.01, what="the watcher")
    fill = os.path.join(rig.data_home, "fill")
    with open(fill, "wb") as f:
        try:
            while True:
                f.write(b"\0" * (1 << 20))
                f.flush()
        except OSError:
            pass
    print(f"filled: {os.statvfs(rig.data_home).f_bavail} blocks left")
    # The trial came up; its record write fails, but its watcher knows it is up and leaves it running.
    wait_until(
        lambda: "it is left running" in output_of(program),
        timeout=90,
        interval=0.5,
        what="the watcher leaving the trial running past its bound",
    )
    assert "the new version has shown its windows" in output_of(program)
    assert program.alive(), "the trial runs"
    assert rig.shown_version() == f"Brindlex v{args.next_version}"
    assert rig.record()["trying"] == args.next_version and rig.current() == "versions/0.4.7", rig.record()
    # Room again: its next try records the start.
    os.unlink(fill)
    wait_until(
        lambda: rig.current() == f"versions/{args.next_version}",
        timeout=90,
        interval=0.5,
        what="the start recorded once there is room",
    )
    record = rig.record()
    assert record["good"] == args.next_version and record["refused"] == "" and record["trying"] == "", record
    wait_until(lambda: not watchers(), timeout=20, what="the watcher ended")
    assert program.alive() and rig.answering_pid() == program.request({"op": "state"})["pid"]


def scenario_current_folder(rig):
    args = rig.args
    current = os.path.join(rig.root, "current")
    os.unlink(current)
    shutil.copytree(os.path.join(rig.root, "versions", "0.4.7"), current, symlinks=False)
    package = next_package(rig.first, args.next_program, args.next_version, rig.work)
    rig.serve(package)
    notice = (
        f"{current} is not a link (was it restored from a copy that followed links?), so updates cannot be "
        'installed; install the new package with "brindlex --install", which repairs it'
    )
    program = rig.program()
    offer_and_update(rig, program)
    wait_until(
        lambda: rig.page_value(f"return {SETTINGS_LINE};") == notice, timeout=30, what="the notice of the repair"
    )
    wait_until(
        lambda: "could not be installed" in program.eval("main", f"return {BANNER};"),
        timeout=60,
        what="the update refused",
    )
    assert f"updater: the update was not installed: {notice}" in program.log_text(), program.log_text()
    rig.quit_all()
    printed = rig.install(package).stdout
    assert f"Repaired: {current} was not a link" in printed, printed
    assert rig.current() == "versions/0.4.7" and rig.record()["trying"] == args.next_version, rig.record()
    rig.program().start()
    rig.wait_for_version_line(args.next_version, "the new version started")
    wait_until(lambda: rig.current() == f"versions/{args.next_version}", timeout=20, what="current naming it")
    assert rig.page_value(f"return {SETTINGS_LINE};") == ""


SCENARIOS = {
    "current_folder": scenario_current_folder,
    "killed": scenario_killed,
    "two_starts": scenario_two_starts,
    "full_disk": scenario_full_disk,
    "unloadable": scenario_unloadable,
    "update": scenario_update,
    "broken": scenario_broken,
    "hung": scenario_hung,
    "unwatched": scenario_unwatched,
    "crash_points": scenario_crash_points,
    "install_race": scenario_install_race,
    "percent_path": scenario_percent_path,
    "percent_home": scenario_percent_path,
    "restart_held": lambda rig: restart_during_dictation(rig, "held"),
    "restart_transcribing": lambda rig: restart_during_dictation(rig, "transcribing"),
}


def kernel_release():
    """The running kernel's version as (major, minor)."""
    parts = os.uname().release.split(".")
    return tuple(int("".join(ch for ch in part if ch.isdigit()) or 0) for part in parts[:2])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--next-program", required=True)
    parser.add_argument("--next-version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no X display; run inside scripts/with-test-session")
        return 77
    if args.scenario == "killed" and kernel_release() < (6, 15):
        # Only from Linux 6.15 on does the kernel tell a pidfd's holder how its process ended; before
        # it, a trial ended from outside is refused like one that failed (the README says so).
        print(f"the killed scenario needs Linux 6.15 or later, not {os.uname().release}")
        return 77
    if args.scenario == "full_disk" and os.environ.get("BRINDLEX_E2E_PRIVATE_MOUNTS") != "1":
        # Its small file system is mounted in a mount namespace of its own, gone when it ends.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("the full-disk scenario needs root and unshare")
            return 77
        os.environ["BRINDLEX_E2E_PRIVATE_MOUNTS"] = "1"
        os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv])
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix=f"update-{args.scenario}-")
    rig = None
    try:
        if args.scenario == "full_disk":
            # Room for two versions and the program's data, not much more.
            size = 2 * os.path.getsize(args.next_program) + (96 << 20)
            os.makedirs(os.path.join(work, "data"))
            run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", os.path.join(work, "data")])
        if args.scenario == "percent_home":
            rig = Rig(args, work, data_name=None, home_name="pct%u home")
        else:
            rig = Rig(args, work, data_name="data100%" if args.scenario == "percent_path" else "data")
        SCENARIOS[args.scenario](rig)
        print("ok")
        return 0
    except Exception:
        traceback.print_exc()
        if rig is not None and rig.programs:
            print(rig.programs[0].log_text())
        return 1
    finally:
        if rig is not None:
            rig.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
