"""A throw-away computer for one end-to-end test of the real window.

Each `Computer` is a fresh folder holding its own home with a Downloads folder, its own data
folder (the app's Local AppData, where installations are looked for, and its log folder), a
recording opener, and, when a test installs one, the fake client. `start_window` runs the
window's automation build there through WebDriver, behind a small wrapper that records the
app's process id and exit status, since the driver (the app's parent) keeps neither.
"""

import json
import os
import unittest
import shutil
import signal
import stat
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "smoke"))
from webdriver import WindowSession  # noqa: E402

APP_VERSION = "0.4.10"  # the app's own: an installation of it never hands off
DEFAULT_CLOUD_URL = "https://cloud.velmora.app"
EXIT_TIMEOUT_S = 30

# The page's own state sentences, exactly as it shows them.
FRESH = "See this computer from any browser."
READY = "Connected. Your screen is ready."
ATTENTION = "Setup needs attention."

SESSION_SERVICES = {
    "dbus-launch", "dbus-daemon", "at-spi-bus-launcher", "at-spi2-registryd",
}

# Runs the app as its child, so that its id and exit status can be read after the driver is
# done with it.
WRAPPER = """#!/bin/sh
"$VELMORA_E2E_APP" "$@" &
echo $! > "$VELMORA_E2E_ROOT/app.pid"
wait $!
echo $? > "$VELMORA_E2E_ROOT/app.exit"
"""

# Stands in for the desktop's opener: records the one argument and the time it came, in
# milliseconds since the epoch (the page's Date.now() clock).
OPENER = """#!/bin/sh
printf '%s %s\\n' "$(date +%s%3N)" "$1" >> "$VELMORA_E2E_ROOT/opened.txt"
"""


def status_document(**fields):
    """A client status document; signed in to the default cloud unless told otherwise."""
    document = {"name": "e2e-computer", "signed_in": True, "cloud": DEFAULT_CLOUD_URL}
    document.update(fields)
    return document


def status_answer(document):
    return {"stdout": json.dumps(document) + "\n"}


class Computer:
    def __init__(self, build_dir):
        self.build = build_dir
        self.root = tempfile.mkdtemp(prefix="velmora-e2e-")
        self.home = os.path.join(self.root, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.root, "data")
        self.logs = os.path.join(self.data, "velmora", "logs")
        for folder in (self.downloads, self.data):
            os.makedirs(folder)
        self.opener = self._script("opener", OPENER)
        # Where the fake client lives once installed, by a test or by the fake install step.
        self.client_dir = os.path.join(self.data, "velmora", "versions", APP_VERSION)
        self.window = None

    # --- the installed client -----------------------------------------------------------

    def install_client(self, responses=None, version=APP_VERSION):
        """Installs the fake client as `version`, answering `responses` (its script's
        "responses": the call's arguments joined by spaces, or the first alone)."""
        version_dir = os.path.join(self.data, "velmora", "versions", version)
        bin_dir = os.path.join(self.data, "velmora", "bin")
        os.makedirs(version_dir, exist_ok=True)
        os.makedirs(bin_dir, exist_ok=True)
        client = os.path.join(version_dir, "velmora")
        shutil.copy(os.path.join(self.build, "velmora-fake-client"), client)
        self._script(os.path.join(bin_dir, "velmora"), f'#!/bin/sh\nexec "{client}" "$@"\n')
        self.client_dir = version_dir
        self.script_client(responses or {})

    def script_client(self, responses):
        """Gives the installed fake client new answers; it reads them at every call."""
        script = {"record": os.path.join(self.root, "client-calls.jsonl"), "responses": responses}
        path = os.path.join(self.client_dir, "fake-client.json")
        with open(path + ".new", "w") as script_file:
            json.dump(script, script_file)
        os.replace(path + ".new", path)  # a client starting meanwhile reads the old or the new

    def client_calls(self):
        return [json.loads(line) for line in self._read_lines("client-calls.jsonl")]

    def place_release(self, version, responses=None):
        """Puts a release that an update installs: its client, and a setup app (the fake
        program as velmora-gui) that records being started in setup-app-calls.jsonl."""
        version_dir = os.path.join(self.data, "velmora", "versions", version)
        os.makedirs(version_dir, exist_ok=True)
        record = os.path.join(self.root, "setup-app-calls.jsonl")
        for name in ("velmora", "velmora-gui"):
            shutil.copy(os.path.join(self.build, "velmora-fake-client"),
                        os.path.join(version_dir, name))
        with open(os.path.join(version_dir, "fake-client.json"), "w") as script_file:
            json.dump({"record": record, "responses": responses or {}}, script_file)

    def setup_app_starts(self):
        return [json.loads(line) for line in self._read_lines("setup-app-calls.jsonl")]

    # --- the install step -----------------------------------------------------------------

    def script_interpreter(self, **members):
        """Tells the fake install-step interpreter what to do (its members: wait_for_file,
        install, stderr, hang, exit, ...); every run is recorded in interpreter-runs.jsonl and
        its process id written to interpreter.pid."""
        script = {"record": os.path.join(self.root, "interpreter-runs.jsonl"),
                  "pid_file": os.path.join(self.root, "interpreter.pid")}
        script.update(members)
        with open(os.path.join(self.root, "fake-interpreter.json"), "w") as script_file:
            json.dump(script, script_file)

    def installs_client(self, responses, version=APP_VERSION):
        """The interpreter's "install" member that installs the fake client answering
        `responses`, with its calls recorded like an installed one's."""
        return {"local_app_data": self.data, "version": version,
                "client_script": {"record": os.path.join(self.root, "client-calls.jsonl"),
                                  "responses": responses}}

    def interpreter_runs(self):
        return [json.loads(line) for line in self._read_lines("interpreter-runs.jsonl")]

    def release_file(self, name):
        """Creates the file a fake waits for (its "wait_for_file")."""
        with open(os.path.join(self.root, name), "w") as released:
            released.write("go\n")

    def path(self, name):
        return os.path.join(self.root, name)

    # --- what the app did outside the page ---------------------------------------------

    def opened(self):
        """The opener's calls as (milliseconds since the epoch, argument)."""
        return [(int(line.split(" ", 1)[0]), line.split(" ", 1)[1])
                for line in self._read_lines("opened.txt")]

    def processes_started_here(self):
        """Running processes of this computer: those whose command line names its folder (the
        fake client) or that inherited its environment (the driver, the app, WebKit's helpers,
        the fake interpreter, whatever the app started). The desktop session's own services,
        which GTK starts on first use for the display and which outlive any one program,
        are not the app's."""
        marker = f"VELMORA_E2E_ROOT={self.root}".encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat_file:
                    if stat_file.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    command = cmdline.read()
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    inherited = marker in environ.read().split(b"\0")
            except OSError:
                continue
            program = os.path.basename(command.split(b"\0", 1)[0]).decode(errors="replace")
            if program in SESSION_SERVICES:
                continue
            if inherited or self.root.encode() in command:
                found.append((int(entry), command.replace(b"\0", b" ").decode(errors="replace")))
        return found

    # --- the window -----------------------------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        env.update(
            HOME=self.home,
            XDG_DATA_HOME=self.data,
            XDG_CONFIG_HOME=os.path.join(self.root, "config"),
            XDG_CACHE_HOME=os.path.join(self.root, "cache"),
            VELMORA_E2E_APP=os.path.join(self.build, "velmora-gui-automation"),
            VELMORA_E2E_ROOT=self.root,
            VELMORA_FAKE_INTERPRETER_SCRIPT=os.path.join(self.root, "fake-interpreter.json"),
        )
        return env

    def start_window(self, update_delays="3600,3600", interpreter=None, environment=None):
        """Opens the window with the recording opener, the fake interpreter (or `interpreter`)
        and the update check's timing (by default none within a test), with `environment`
        added to the computer's own; gives the session."""
        wrapper = self._script("app", WRAPPER)
        options = ["--opener", self.opener,
                   "--interpreter",
                   interpreter or os.path.join(self.build, "velmora-fake-interpreter"),
                   "--update-delays", update_delays]
        self.window = WindowSession(wrapper, options,
                                    env={**self.environment(), **(environment or {})})
        return self.window

    def app_exit_status(self, timeout=EXIT_TIMEOUT_S):
        """The app's exit status once it has ended; fails if it has not within `timeout`."""
        path = os.path.join(self.root, "app.exit")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(path):
                with open(path) as exit_file:
                    text = exit_file.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        raise AssertionError(f"the app did not end within {timeout} s")

    def close(self):
        if self.window is not None:
            self.window.close()
        # Whatever a failed test left running goes with the computer.
        for pid, _ in self.processes_started_here():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    # --- helpers ----------------------------------------------------------------------------

    def _script(self, name, text):
        path = name if os.path.isabs(name) else os.path.join(self.root, name)
        with open(path, "w") as script:
            script.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        return path

    def _read_lines(self, name):
        try:
            with open(os.path.join(self.root, name)) as lines:
                return [line.rstrip("\n") for line in lines if line.strip()]
        except FileNotFoundError:
            return []


class WindowTestCase(unittest.TestCase):
    """A test with a computer of its own, cleaned up whatever the outcome."""

    BUILD = None  # the build folder; see main()

    def setUp(self):
        self.computer = self.fresh_computer()

    def fresh_computer(self):
        """Another computer for the test, cleaned up with it."""
        computer = Computer(self.BUILD)
        self.addCleanup(computer.close)
        return computer

    def page_state(self):
        """What the page shows, in one read."""
        return self.computer.window.execute(
            "const text = (id) => document.getElementById(id).textContent;"
            "const shown = (id) => !document.getElementById(id).hidden;"
            "return {state: text('state'), primary: text('primary'),"
            " primaryEnabled: !document.getElementById('primary').disabled,"
            " connected: document.getElementById('state').classList.contains('connected'),"
            " error: shown('error') ? text('error') : null,"
            " code: shown('code') ? text('code') : null,"
            " update: shown('update') ? text('update') : null, logs: text('logs'),"
            " cursor: shown('cursor') ? [...document.querySelectorAll('[data-cursor]')]"
            "   .filter((o) => o.getAttribute('aria-checked') === 'true')"
            "   .map((o) => o.dataset.cursor) : null,"
            " permissions: shown('permissions') ? [...document.querySelectorAll("
            "   '[data-permission]')].filter((row) => !row.hidden).map((row) =>"
            "   [row.dataset.permission, row.lastElementChild.textContent]) : null};"
        )

    def wait_for_state(self, accept, what, timeout=60):
        return self.computer.window.wait_until(self.page_state, accept, what, timeout)

    def record_page_changes(self):
        """Starts keeping every change of the state sentence, the code, the permission rows and
        the pointer choice, with the page's clock, so that short-lived states are not missed."""
        self.computer.window.execute(
            "window.__changes = [];"
            "const snap = () => {"
            "  const shown = (id) => !document.getElementById(id).hidden;"
            "  return JSON.stringify({"
            "    state: document.getElementById('state').textContent,"
            "    code: shown('code') ? document.getElementById('code').textContent : null,"
            "    permissions: shown('permissions') ? [...document.querySelectorAll("
            "      '[data-permission]')].filter((r) => !r.hidden).map((r) =>"
            "      [r.dataset.permission, r.lastElementChild.textContent]) : null,"
            "    cursor: shown('cursor') ? [...document.querySelectorAll('[data-cursor]')]"
            "      .filter((o) => o.getAttribute('aria-checked') === 'true')"
            "      .map((o) => o.dataset.cursor) : null});"
            "};"
            "let last = null;"
            "const note = () => { const now = snap(); if (now !== last) {"
            "  last = now; window.__changes.push({t: Date.now(), ...JSON.parse(now)}); } };"
            "note();"
            "new MutationObserver(note).observe(document.querySelector('main'),"
            "  {subtree: true, childList: true, characterData: true, attributes: true});"
        )

    def page_changes(self):
        return self.computer.window.execute("return window.__changes;")


def main():
    """Runs the calling test program: usage PROGRAM BUILD_DIR [unittest options]."""
    WindowTestCase.BUILD = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
