"""The whole product on screen with fakes behind it: demo.py BUILD_DIR OUT_DIR [--drive]

Opens the real window (the automation build) on a throw-away computer whose install step, client
and browser are the project's fakes, scripted so that pressing "Connect this computer" walks the
whole flow at a human pace: preparing, the client's progress, the sign-in code, permissions,
connected with the pointer choice, and an update offer.

Without --drive the person at the display presses and the demo ends when the window is closed.
With --drive (no display of one's own: run it on a virtual one) the script presses itself and
saves a numbered screenshot of each main state into OUT_DIR, each once the page has settled (no
transition running; the pointer never rests on a button), so that two runs give the same
pictures.
"""

import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from computer import READY, Computer, status_answer, status_document  # noqa: E402

PACE_MS = 2500  # between the client's progress lines
STEP_MS = 400  # between the install step's progress lines
SIGN_IN_URL = "https://cloud.velmora.app/device?code=VLM-4821"
PREPARING = "Preparing this computer\u2026"
DOWNLOADING = "Downloading velmora 1.2.3\u2026"
DOWNLOAD_SHOWN = 0.42  # the download's picture is taken here
PROGRESS = "Starting the Velmora client\u2026"
CONNECTED = status_document(
    name="demo-computer", connected=True, needed=["screen_recording", "accessibility"],
    agent_cursor="retro",
)


UPDATE_OFFERED = {"stdout": '{"update": true, "latest": "1.2.3"}\n'}
NO_UPDATE = {"stdout": '{"update": false}\n'}


# `offer_update`: the client offers an update from the start; otherwise only once the demo
# says so, so that no earlier picture shows the offer, whenever the check comes.
def script_fakes(computer, offer_update):
    client = {
        "status --json": status_answer(CONNECTED),
        "update --check --json": UPDATE_OFFERED if offer_update else NO_UPDATE,
        "up": {
            "stdout": "".join(json.dumps(line) + "\n" for line in (
                {"message": PROGRESS},
                {"handoff": {"url": SIGN_IN_URL, "code": "VLM-4821",
                             "instructions": "Enter the code in your browser."}},
                {"permissions": {"needed": ["screen_recording", "accessibility"],
                                 "missing": ["accessibility"]}},
                {"permissions": {"needed": ["screen_recording", "accessibility"],
                                 "missing": []}},
                {"message": "Connected."},
            )),
            "line_delay_ms": PACE_MS,
        },
    }
    # The install step waits until the demo lets it go, so "Preparing" stays on screen a moment,
    # and reports its progress as the real script does, holding the download part-way until the
    # demo lets it go on.
    lines = [{"message": "Checking for the newest release\u2026"}, STEP_MS]
    for fraction in (0, 0.14, DOWNLOAD_SHOWN):
        lines += [{"message": DOWNLOADING, "progress": fraction}, STEP_MS]
    lines.append({"wait_for_file": computer.path("download.go")})
    for fraction in (0.71, 1):
        lines += [{"message": DOWNLOADING, "progress": fraction}, STEP_MS]
    for message in ("Checking the download\u2026", "Installing velmora 1.2.3\u2026",
                    "Putting velmora on the PATH\u2026"):
        lines += [{"message": message}, STEP_MS]
    stdout = [json.dumps(line) + "\n" if isinstance(line, dict) and "message" in line else line
              for line in lines]
    computer.script_interpreter(wait_for_file=computer.path("install.go"), wait_ms=600000,
                                install=computer.installs_client(client), stdout=stdout)


def release_install_after_a_moment(computer, stop):
    def run():
        while not stop.is_set() and not computer.interpreter_runs() and not os.path.exists(
                computer.path("interpreter.pid")):
            time.sleep(0.1)
        time.sleep(PACE_MS / 1000)
        computer.release_file("install.go")
        time.sleep(PACE_MS / 1000)
        computer.release_file("download.go")

    threading.Thread(target=run, daemon=True).start()


# The opener stands in for the browser: the demo only says what it would open.
def say_what_opens(computer):
    with open(computer.opener, "a") as opener:
        opener.write('echo "demo: the browser would open $1" >&2\n')


def interactive(computer):
    stop = threading.Event()
    release_install_after_a_moment(computer, stop)
    app = os.path.join(computer.build, "velmora-gui-automation")
    options = ["--opener", computer.opener,
               "--interpreter", os.path.join(computer.build, "velmora-fake-interpreter"),
               "--update-delays", "1,3"]
    print("demo: press \"Connect this computer\"; close the window to end", file=sys.stderr)
    status = subprocess.call([app, *options], env=computer.environment())
    stop.set()
    return status


def drive(computer, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for old in os.listdir(out_dir):
        if old.endswith(".png"):
            os.unlink(os.path.join(out_dir, old))
    window = computer.start_window(update_delays="1,3")
    shots = iter(range(1, 100))

    def state_of():
        return window.execute(
            "const shown = (id) => !document.getElementById(id).hidden;"
            "const bar = document.getElementById('progress');"
            "return {state: document.getElementById('state').textContent,"
            " progress: bar.hidden ? null : bar.value,"
            " animations: document.getAnimations().length,"
            " code: shown('code'), update: shown('update'),"
            " error: shown('error') ? document.getElementById('error').textContent : null,"
            " rows: [...document.querySelectorAll('[data-permission]')]"
            "   .filter((r) => !r.hidden && shown('permissions'))"
            "   .map((r) => r.lastElementChild.textContent),"
            " cursor: [...document.querySelectorAll('[aria-checked=true]')]"
            "   .map((o) => o.dataset.cursor)};")

    # The demo presses through the page, not with the pointer, so that the pointer never rests
    # on a button and no hover state shows in a picture.
    def press(selector):
        window.execute("document.querySelector(arguments[0]).click();", selector)

    # The state reached and no transition running, twice in a row: a transition that a change
    # has just asked for may not be running yet at the first look.
    def capture(name, accept, timeout=90):
        for _ in range(2):
            window.wait_until(state_of, lambda s: accept(s) and s["animations"] == 0, name,
                              timeout)
            time.sleep(0.1)
        path = os.path.join(out_dir, f"{next(shots):02d}-{name}.png")
        # The window's screenshot waits for the page's next frame, and a settled page that
        # changes nothing draws none: the same name is written anew each frame meanwhile,
        # which draws the same pixels.
        window.execute(
            "window.demoRepaint = true;"
            "const again = () => { if (!window.demoRepaint) return;"
            " const name = document.getElementById('name');"
            " name.textContent = name.textContent; requestAnimationFrame(again); };"
            "requestAnimationFrame(again);")
        window.screenshot(path)
        window.execute("window.demoRepaint = false;")
        print(f"demo: {path}", file=sys.stderr)

    capture("fresh-computer", lambda s: s["state"] == "See this computer from any browser.")
    press("#primary")
    capture("preparing", lambda s: s["state"] == PREPARING)
    computer.release_file("install.go")
    capture("downloading", lambda s: s["progress"] == DOWNLOAD_SHOWN)
    computer.release_file("download.go")
    capture("progress", lambda s: s["state"] == PROGRESS)
    capture("sign-in-code", lambda s: s["code"])
    capture("permissions", lambda s: "Needed" in s["rows"])
    capture("connected", lambda s: s["state"] == READY)
    press('[data-cursor="cartoon"]')
    computer.script_client({
        "status --json": status_answer(dict(CONNECTED, agent_cursor="cartoon")),
        "update --check --json": NO_UPDATE,
    })
    capture("cartoon-pointer", lambda s: s["cursor"] == ["cartoon"] and not s["update"])
    computer.script_client({
        "status --json": status_answer(dict(CONNECTED, agent_cursor="cartoon")),
        "update --check --json": UPDATE_OFFERED,
    })
    capture("update-offer", lambda s: s["update"] and s["cursor"] == ["cartoon"])
    return 0


def main():
    build, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    computer = Computer(build)
    try:
        say_what_opens(computer)
        driving = "--drive" in sys.argv
        script_fakes(computer, offer_update=not driving)
        return drive(computer, out_dir) if driving else interactive(computer)
    finally:
        computer.close()


if __name__ == "__main__":
    sys.exit(main())
