#!/usr/bin/python3
"""The self-update end to end: the real program under Xvfb, installed per user from a package of
this build (0.4.7), finds 0.4.8 on a local https update server, offers it in the banner, installs
it on "Update now" and restarts as 0.4.8, with the 0.4.7 folder kept. A login entry left naming
the 0.4.7 folder is repointed at start-up to the install's `current` program.

With --broken, the signed 0.4.8 package's program exits 1 at once: the restart into it fails, the
0.4.7 program that watched it starts in its place, `current` names 0.4.7 again and the page says
so once; 0.4.8 is not offered again.

    update_e2e.py --build DIR --next-program PATH --next-version 0.4.8 --out DIR [--broken]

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
import traceback

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import Brindlex, ProgramError, wait_until  # noqa: E402

OFFERED = "Version {} is ready — takes under a minute."
RESTORED = "Brindlex {} could not start, so {} was restored."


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
        f.write(f"[Desktop Entry]\nType=Application\nName=Brindlex\nExec={program}\nTerminal=false\n"
                "X-GNOME-Autostart-enabled=true\n")


def run(command, **kwargs):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)


def make_certificates(folder):
    """A test CA and a server certificate for 127.0.0.1 signed by it."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_cert,
         "-days", "2", "-subj", "/CN=Brindlex update test CA"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1"])
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
         "-days", "2", "-extfile", ext])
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


def next_package(first_package, program, version, work, broken=False):
    """The first package's tree with the next program and version, packed again; a broken
    release's program exits 1 at once (as one linked against a library the system lacks)."""
    stage = os.path.join(work, "stage-next")
    os.makedirs(stage)
    with tarfile.open(first_package) as tar:
        tar.extractall(stage)
    if broken:
        with open(os.path.join(stage, "bin", "brindlex"), "w") as f:
            f.write("#!/bin/sh\necho 'brindlex: error while loading shared libraries' >&2\nexit 1\n")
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--next-program", required=True)
    parser.add_argument("--next-version", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--broken", action="store_true")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("no X display; run inside scripts/with-test-session")
        return 77
    os.makedirs(args.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="update-e2e-")
    home, data_home = os.path.join(work, "home"), os.path.join(work, "data")
    os.makedirs(home)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=os.path.join(home, ".config"))
    server = None
    program = None
    restored_pid = None
    try:
        # The release package of this build, and the first install from it (the README's command).
        first = cpack(args.build, os.path.join(work, "pack"))
        assert os.path.basename(first) == "brindlex-0.4.7-linux-x86_64.tar.gz", first
        unpacked = os.path.join(work, "unpacked")
        os.makedirs(unpacked)
        run(["tar", "-xzf", first, "-C", unpacked])
        installed = run([os.path.join(unpacked, "bin", "brindlex"), "--install", first], env=env).stdout
        print(installed)
        assert "Install time: " in installed, installed
        root = os.path.join(data_home, "app.brindlex.desktop")
        launcher = os.path.join(home, ".local", "bin", "brindlex")
        assert os.readlink(os.path.join(root, "current")) == "versions/0.4.7"
        assert os.path.realpath(launcher) == os.path.join(root, "versions", "0.4.7", "bin", "brindlex")
        entry = os.path.join(data_home, "applications", "app.brindlex.desktop.desktop")
        assert "Exec=" in open(entry).read()

        # The next release on the update server, signed by a key the test build trusts.
        package = next_package(first, args.next_program, args.next_version, work, broken=args.broken)
        run(["minisign", "-G", "-W", "-p", os.path.join(work, "test.pub"), "-s", os.path.join(work, "test.key")])
        run(["minisign", "-S", "-s", os.path.join(work, "test.key"), "-m", package])
        public_key = base64.b64encode(open(os.path.join(work, "test.pub"), "rb").read()).decode()
        signature = base64.b64encode(open(package + ".minisig", "rb").read()).decode()
        ca, cert, key = make_certificates(work)
        server = UpdateServer(cert, key)
        manifest = {
            "version": "v" + args.next_version,
            "notes": "The next release",
            "pub_date": "2026-12-16T10:00:00Z",
            "platforms": {"linux-x86_64-tgz": {"url": server.base + "/brindlex-next.tar.gz", "signature": signature}},
        }
        server.routes["/updates/latest.json"] = (json.dumps(manifest).encode(), "application/json")
        server.routes["/brindlex-next.tar.gz"] = (open(package, "rb").read(), "application/gzip")

        # A login entry from an older start names the version's folder; the start repoints it.
        config_home = env["XDG_CONFIG_HOME"]
        stable = os.path.join(root, "current", "bin", "brindlex")
        write_login_entry(config_home, os.path.join(root, "versions", "0.4.7", "bin", "brindlex"))

        # The installed program, started through the launcher.
        program = Brindlex(launcher, work)
        program.extra_env = dict(
            HOME=home, XDG_DATA_HOME=data_home, XDG_CONFIG_HOME=env["XDG_CONFIG_HOME"],
            BRINDLEX_TEST_CA_FILE=ca,
            BRINDLEX_TEST_UPDATE_ENDPOINT=server.base + "/updates/latest.json",
            BRINDLEX_TEST_UPDATE_PUBKEY=public_key,
            BRINDLEX_TEST_OPENAI_BASE="http://127.0.0.1:9", BRINDLEX_TEST_GROQ_BASE="http://127.0.0.1:9")
        program.start()
        program.wait_loaded()
        banner = "(() => { const b = document.getElementById('update-banner'); return b.hidden ? '' :" \
                 " document.getElementById('update-text').textContent; })()"
        version_line = "document.getElementById('app-version').textContent"
        wait_until(lambda: program.eval("main", f"return {version_line};") == "Brindlex v0.4.7", timeout=20,
                   what="the version line of 0.4.7")
        wait_until(lambda: program.eval("main", f"return {banner};") == OFFERED.format(args.next_version),
                   timeout=20, what="the update banner")
        wait_until(lambda: login_exec(config_home) == stable, timeout=20, what="the login entry naming current")
        # Switched off and on in the page, the entry names the stable program too.
        toggle = "document.getElementById('launch-at-login-toggle')"
        assert program.eval("main", f"return {toggle}.checked;") is True
        program.eval("main", f"{toggle}.click(); return null;")
        wait_until(lambda: login_exec(config_home) is None, timeout=20, what="the login entry removed")
        wait_until(lambda: program.eval("main", f"return !{toggle}.disabled;"), what="the switch enabled again")
        program.eval("main", f"{toggle}.click(); return null;")
        wait_until(lambda: login_exec(config_home) == stable, timeout=20, what="the login entry written again")
        first_pid = program.request({"op": "state"})["pid"]

        program.eval("main", "document.getElementById('update-now-button').click(); return null;")

        def page_value(script):
            try:  # the page of the new process may not be there yet
                return program.eval("main", script)
            except (ProgramError, OSError, ValueError):
                return None

        def restarted_version():
            return page_value(f"const v = document.getElementById('app-version'); return v && {version_line};")

        if args.broken:
            # The restart into the broken release ends with its exit status; the watching 0.4.7
            # program starts in its place with the same control socket.
            wait_until(lambda: program.process.poll() is not None, timeout=60, what="the broken release ending")
            assert program.process.returncode == 1, program.process.returncode
            wait_until(lambda: program.request({"op": "state"})["pid"] != first_pid, timeout=60, interval=0.5,
                       what="the restored program")
            restored_pid = program.request({"op": "state"})["pid"]
            notice = RESTORED.format(args.next_version, "0.4.7")
            settings_line = "(() => { const l = document.getElementById('settings-error'); return l.hidden ? '' :" \
                            " l.textContent; })()"
            wait_until(lambda: page_value(f"return {settings_line};") == notice, timeout=30, interval=0.5,
                       what="the notice of the restored version")
            wait_until(lambda: restarted_version() == "Brindlex v0.4.7", timeout=20, what="the version line of 0.4.7")
            assert os.readlink(os.path.join(root, "current")) == "versions/0.4.7"
            assert login_exec(config_home) == stable
            assert program.log_text().count("updates: " + notice) == 1, program.log_text()
            record = json.load(open(os.path.join(root, "install-state.json")))
            assert record["good"] == "0.4.7" and record["trying"] == "" and record["refused"] == args.next_version, record
            assert record["note"] == "", "the page is told once"
            # The release that could not start is not offered again.
            wait_until(lambda: server.requests.count("/updates/latest.json") >= 2, timeout=20, what="the second check")
            assert page_value(f"return {banner};") == ""
            print(f"restored 0.4.7 (pid {first_pid} -> {restored_pid})")
            print("ok")
            return 0

        # The program ends and starts again as the new "current"; the page then shows 0.4.8.
        wait_until(lambda: restarted_version() == f"Brindlex v{args.next_version}",
                   timeout=60, interval=0.5, what="the version line of the new version")
        assert os.readlink(os.path.join(root, "current")) == f"versions/{args.next_version}"
        assert os.path.isfile(os.path.join(root, "versions", "0.4.7", "bin", "brindlex")), "0.4.7 is kept"
        assert os.path.isfile(os.path.join(root, "versions", args.next_version, "bin", "brindlex"))
        assert program.alive(), "the restarted program runs"
        print(f"restarted in place (pid {first_pid} -> {program.request({'op': 'state'})['pid']})")
        # The new version has confirmed its start; the login entry starts it through `current`.
        wait_until(lambda: json.load(open(os.path.join(root, "install-state.json")))["good"] == args.next_version,
                   timeout=20, what="the new version confirmed")
        record = json.load(open(os.path.join(root, "install-state.json")))
        assert record["previous"] == "0.4.7" and record["trying"] == "", record
        assert login_exec(config_home) == stable
        assert os.path.realpath(stable) == os.path.join(root, "versions", args.next_version, "bin", "brindlex")
        # The new version checks again and finds nothing newer: no banner.
        wait_until(lambda: server.requests.count("/updates/latest.json") >= 2, timeout=20, what="the second check")
        assert program.eval("main", f"return {banner};") == ""
        assert server.requests.count("/brindlex-next.tar.gz") == 1
        print("ok")
        return 0
    except Exception:
        traceback.print_exc()
        if program is not None:
            print(program.log_text())
        return 1
    finally:
        if restored_pid is not None:
            try:
                os.kill(restored_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        if program is not None:
            program.stop()
            try:
                shutil.copy(program.output_path, os.path.join(args.out, "program-output.log"))
            except OSError:
                pass
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
