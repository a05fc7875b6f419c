"""WebKit's remote inspector, named in the environment, stays closed in the shipped window:
usage remote_inspector_in_window.py APP AUTOMATION_APP (run on a display).

With WEBKIT_INSPECTOR_HTTP_SERVER or WEBKIT_INSPECTOR_SERVER set to a loopback address, WebKit
listens there and lists the page as a target, from which any local process could run script in
it. The automation build keeps both (its WebDriver session comes in that way): it shows that the
address is served and what the listing holds, so that the shipped program's silence on the same
address means something.
"""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

APP = sys.argv.pop(1)
AUTOMATION_APP = sys.argv.pop(1)
PAGE_URL = "velmora://localhost/index.html"
START_TIMEOUT_S = 60


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def viewable_window():
    """The id of the viewable window titled Velmora, or None (GTK also makes a hidden one)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"Velmora": (' in line:
            window = line.split()[0]
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True)
            if "Map State: IsViewable" in info.stdout:
                return window
    return None


def page_rendered(window, picture):
    """Whether the window shows more than a flat background: the page has been drawn."""
    if subprocess.run(["import", "-window", window, picture], capture_output=True).returncode:
        return False
    colours = subprocess.run(
        ["convert", picture, "-format", "%k", "info:"], capture_output=True, text=True
    ).stdout.strip()
    return colours.isdigit() and int(colours) > 32


class RunningWindow:
    """The program on the display with one variable added, until its page has rendered."""

    def __init__(self, program, variable, address):
        environment = dict(os.environ)
        environment.pop("WEBKIT_INSPECTOR_HTTP_SERVER", None)
        environment.pop("WEBKIT_INSPECTOR_SERVER", None)
        environment[variable] = address
        self._work = tempfile.TemporaryDirectory()
        self._process = subprocess.Popen([program], env=environment)
        try:
            self._wait_for_page(program)
        except BaseException:
            # A program left running would hold the test's outputs open past its end.
            self._process.kill()
            self._process.wait()
            self._work.cleanup()
            raise

    def _wait_for_page(self, program):
        deadline = time.monotonic() + START_TIMEOUT_S
        picture = os.path.join(self._work.name, "window.png")
        while True:
            if self._process.poll() is not None:
                raise AssertionError(f"{program} ended with {self._process.returncode}")
            window = viewable_window()
            if window is not None and page_rendered(window, picture):
                return
            if time.monotonic() >= deadline:
                raise AssertionError(f"{program} did not render its page")
            time.sleep(0.3)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._process.terminate()
        try:
            self._process.wait(timeout=30)
        finally:
            if self._process.poll() is None:
                self._process.kill()
                self._process.wait()
            self._work.cleanup()


def inspector_listing(port):
    """What the HTTP inspector at `port` lists, or None when nothing listens there."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=30) as answer:
            return answer.read().decode("utf-8", "replace")
    except urllib.error.URLError as error:
        if isinstance(error.reason, ConnectionRefusedError):
            return None
        raise


def listens(port):
    with socket.socket() as client:
        return client.connect_ex(("127.0.0.1", port)) == 0


class RemoteInspector(unittest.TestCase):
    def test_http_inspector_lists_the_page_only_in_the_automation_build(self):
        port = free_port()
        address = f"127.0.0.1:{port}"
        with RunningWindow(AUTOMATION_APP, "WEBKIT_INSPECTOR_HTTP_SERVER", address):
            listing = inspector_listing(port)
        self.assertIsNotNone(listing, "the automation build opened no inspector")
        self.assertIn(PAGE_URL, listing)
        with RunningWindow(APP, "WEBKIT_INSPECTOR_HTTP_SERVER", address):
            self.assertIsNone(inspector_listing(port), "the shipped window lists targets")

    def test_inspector_server_listens_only_in_the_automation_build(self):
        port = free_port()
        address = f"127.0.0.1:{port}"
        with RunningWindow(AUTOMATION_APP, "WEBKIT_INSPECTOR_SERVER", address):
            self.assertTrue(listens(port), "the automation build opened no inspector")
        with RunningWindow(APP, "WEBKIT_INSPECTOR_SERVER", address):
            self.assertFalse(listens(port), "the shipped window listens for an inspector")


if __name__ == "__main__":
    unittest.main()
