#!/usr/bin/python3
"""What the real program tells the user about its providers and library, end to end: the fake
provider over TLS answering with the services' own reply bodies, speech from espeak-ng played into
the virtual microphone, and a target window that dictations paste into.

    provider_messages_e2e.py --program PATH --provider PATH --target PATH --out DIR messages

Groq (the provider chosen) rate-limits the cleanup while OPENAI_API_KEY serves as the OpenAI key;
the templates file cannot be read; the keyring stops answering; Groq's transcription trickles in;
a dead proxy stands in front of both providers.

Run inside scripts/with-test-session; exits 77 (skipped) without a display.
"""
import json
import os
import signal
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
from brindlex_control import (  # noqa: E402
    BRIDGE,
    Brindlex,
    bus_daemon_call,
    check,
    check_equal,
    scenario_main,
    text_of,
    wait_until,
)

import home_e2e  # noqa: E402

TRANSCRIPT = "hello from the messages test"
SPOKEN = "hello from the messages test, this is a sentence long enough to hear"
GROQ_RATE_LIMIT = json.dumps(
    {
        "error": {
            "message": "Rate limit reached for model openai/gpt-oss-120b in organization org_x service tier on_demand on "
            "tokens per minute (TPM): Limit 8000, Used 7800, Requested 900. Please try again in 4.77s. Need more "
            "tokens? Upgrade to Dev Tier today at https://console.groq.com/settings/billing",
            "type": "tokens",
            "code": "rate_limit_exceeded",
        }
    }
)
CLEANED = json.dumps(
    {"choices": [{"index": 0, "message": {"role": "assistant", "content": TRANSCRIPT}, "finish_reason": "stop"}]}
)
# Long enough to read the Home panel while the cleanup runs.
CLEANUP_DELAY_MS = 4000

HOME_STATE = """
  const byId = (id) => document.getElementById(id);
  return {
    status: byId('status').textContent,
    error: byId('error-message').hidden ? null : byId('error-message').textContent,
    health: byId('api-health-note').hidden ? null : byId('api-health-note').textContent,
  };
"""


class MessagesRig(home_e2e.Rig):
    """The fake provider answering with the services' bodies, the target window and the program
    (started again by `start` with more environment)."""

    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.children = []
        self.base, ca = self.provider(
            "provider",
            [
                {"method": "POST", "path": "/openai/v1/chat/completions", "status": 429, "body": GROQ_RATE_LIMIT},
                {
                    "method": "POST",
                    "path": "/v1/chat/completions",
                    "status": 200,
                    "body": CLEANED,
                    "delay_ms": CLEANUP_DELAY_MS,
                },
            ],
        )
        # One byte a second: the transcription trickles in.
        self.slow_base, slow_ca = self.provider(
            "slow-provider",
            [
                {
                    "method": "POST",
                    "path": "/openai/v1/audio/transcriptions",
                    "status": 200,
                    "body": json.dumps({"text": TRANSCRIPT}),
                    "trickle_ms": 1000,
                },
            ],
        )
        self.ca = os.path.join(workdir, "ca-bundle.pem")
        with open(self.ca, "w") as f:
            f.write(text_of(ca) + text_of(slow_ca))
        self.report = os.path.join(workdir, "target")
        self.target = self._spawn(
            [options.target, self.report], os.path.join(workdir, "target-output.log"), stdin=subprocess.PIPE
        )
        wait_until(lambda: os.path.exists(self.report + ".focused"), what="the target window focused")
        self.speech = os.path.join(workdir, "speech.wav")
        subprocess.run(["espeak-ng", "-w", self.speech, SPOKEN], check=True, capture_output=True)
        self.data = os.path.join(workdir, "appdata")
        self.app = None
        self.runs = 0
        self.start()

    def provider(self, name, routes):
        """A fake provider with these routes over the defaults: its base address and CA file."""
        config = os.path.join(self.workdir, f"{name}-routes.json")
        with open(config, "w") as f:
            json.dump({"routes": routes}, f)
        output = os.path.join(self.workdir, f"{name}-output.log")
        port = os.path.join(self.workdir, f"{name}.port")
        self._spawn(
            [self.options.provider, "--tls", "--port-file", port, "--config", config, "--transcript", TRANSCRIPT],
            output,
        )
        ca = wait_until(
            lambda: next((line[3:] for line in text_of(output).splitlines() if line.startswith("ca ")), None),
            what=f"the fake provider {name}",
        )
        return "https://127.0.0.1:" + text_of(port).strip(), ca

    def start(self, **env):
        """The program on the rig's data folder, with the environment's OpenAI key and `env`."""
        if self.app:
            self.app.stop()
        self.runs += 1
        self.app = Brindlex(self.options.program, self.workdir, data_folder=self.data, name=f"run{self.runs}")
        self.app.extra_env = {
            "OPENAI_API_KEY": "sk-env-messages",
            "BRINDLEX_TEST_OPENAI_BASE": self.base,
            "BRINDLEX_TEST_GROQ_BASE": self.base,
            "BRINDLEX_TEST_CA_FILE": self.ca,
            **env,
        }
        self.app.start()
        self.app.wait_loaded()
        wait_until(lambda: "shortcut registered:" in self.app.log_text(), what="the start-up hotkey")

    def invoke(self, command, args):
        return self.app.eval("main", BRIDGE + f"return await m.invoke({json.dumps(command)}, {json.dumps(args)});")

    def home(self):
        return self.app.eval("main", HOME_STATE)

    def dictate(self):
        """Record pressed in the page, speech, Record pressed again (the paste goes to the target)."""
        self.focus_target()
        self.click("record-button")
        self.wait_home("the recording started", status="recording\u2026")
        self.speak()
        self.click("record-button")


def keyring_pid():
    """The process that owns this session bus's Secret Service (the test session's own keyring)."""
    reply = bus_daemon_call("GetConnectionUnixProcessID", "org.freedesktop.secrets")
    return int(reply.strip().strip("(),").split()[-1])


def error_shown(rig):
    state = rig.home()
    return state if state["error"] else None


def scenario_messages(rig, out):
    for command, args in (
        ("save_api_key", {"provider": "groq", "key": "gsk-messages"}),
        ("set_provider", {"provider": "groq"}),
        ("set_cleanup_mode", {"mode": "professional"}),
        ("set_active_template", {"name": "Weekly"}),
    ):
        rig.invoke(command, args)
    library = os.path.join(rig.data, "app.brindlex.desktop")
    os.makedirs(os.path.join(library, "templates.json"), exist_ok=True)  # a folder: cannot be read

    # The templates file's notice comes after "formatting…" and the run goes on showing it; Groq's
    # per-minute limit sends the cleanup to the environment's OpenAI key, and the summary says so.
    rig.dictate()
    state = rig.wait_home("the notice while the cleanup runs", status="formatting\u2026")
    state = wait_until(lambda: error_shown(rig), what="the notice shown")
    check(state["error"].endswith(" \u2014 this dictation goes on without templates.json."), f"notice: {state}")
    check_equal(rig.home()["status"], "formatting\u2026", "the status while the cleanup still runs")
    rig.wait_home("the dictation finished", timeout=30, status="done")
    summary = (
        "Groq is rate-limiting your key right now \u2014 dictation is running on your OpenAI key instead. "
        "Details at https://console.groq.com/keys."
    )
    check_equal(rig.invoke("get_api_health", {})["summary"], summary, "the health summary")
    rig.wait_home("the summary on the page", health=summary)
    check(
        "formatting failed on Groq (Formatting request failed with HTTP status 429 Too Many Requests.); "
        "retrying on OpenAI" in rig.app.log_text(),
        "the cleanup moved to OpenAI",
    )

    # A keyring that does not answer, and no template choice in the mirror to stand in for it: the
    # active template's setting is what could not be read, not templates.json.
    rig.invoke("set_active_template", {"name": ""})
    rig.start(BRINDLEX_TEST_KEYRING_BOUND_MS="1000")
    keyring = keyring_pid()
    os.kill(keyring, signal.SIGSTOP)
    try:
        rig.dictate()
        state = wait_until(lambda: error_shown(rig), timeout=30, what="the keyring notice")
        check_equal(
            state["error"],
            "Couldn't access platform secure storage: the keyring did not answer in time "
            "\u2014 this dictation goes on without the active template.",
            "the keyring notice",
        )
        rig.wait_home("the dictation finished without the keyring", timeout=30, status="done")
    finally:
        os.kill(keyring, signal.SIGCONT)

    # A Groq transcription that trickles in stalls (the test build's stall time is 2 s here): the
    # dictation goes to OpenAI, for its cleanup too.
    rig.start(BRINDLEX_TEST_GROQ_BASE=rig.slow_base, BRINDLEX_TEST_STALL_MS="2000")
    rig.dictate()
    rig.wait_home("the dictation past the slow provider", timeout=30, status="done", error=None)
    log = rig.app.log_text()
    stall = (
        "transcribe failed on Groq (Transcription request failed: the server stopped responding (fewer than 100 "
        "bytes a second were sent or received for 2 seconds)); retrying on OpenAI"
    )
    check(stall in log, f"the stall in the log:\n{log}")
    check("Groq did not answer the transcription; formatting on OpenAI only" in log, "the cleanup on OpenAI only")

    # A dead proxy in front of both providers is named as the trouble.
    rig.start(https_proxy="http://127.0.0.1:1", no_proxy="", NO_PROXY="")
    rig.dictate()
    state = rig.wait_home("the proxy failure", timeout=30, status="idle")
    check(
        state["error"] is not None
        and state["error"].startswith(
            "Transcription request failed: could not connect to the proxy named by https_proxy: Failed to connect to "
            "127.0.0.1 port 1"
        ),
        f"the proxy failure: {state}",
    )


SCENARIOS = {"messages": scenario_messages}


def run_with_rig(scenario, options, workdir):
    home_e2e.run_with_rig(scenario, options, workdir, make_rig=MessagesRig)


def main():
    return scenario_main(SCENARIOS, prefix="messages-", options=("--provider", "--target"), run=run_with_rig)


if __name__ == "__main__":
    sys.exit(main())
