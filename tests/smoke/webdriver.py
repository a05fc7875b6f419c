"""A small W3C WebDriver client for the real window.

Starts WebKitWebDriver, opens a session that launches an automation build of the app, runs
scripts in its page, clicks its elements, takes screenshots and ends the session (which closes
the window) on exit. The app runs with the driver's environment: `env` when given.
"""

import base64
import json
import socket
import subprocess
import time
import urllib.error
import urllib.request

# Generous: a cold WebKit start on a loaded machine can take many seconds. Creating a session
# against a program that does not allow automation hangs, so every request has a time-out.
REQUEST_TIMEOUT_S = 120
RENDER_TIMEOUT_S = 60


class WebDriverError(Exception):
    pass


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class WindowSession:
    def __init__(self, binary, args=(), env=None):
        self._port = _free_port()
        self._driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self._port}"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            env=env,
        )
        self._session = None
        self._wait_for_driver()
        capabilities = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}
                }
            }
        }
        self._session = self._request("POST", "/session", capabilities)["sessionId"]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self._session is not None:
            try:
                self._request("DELETE", f"/session/{self._session}")
            except (WebDriverError, OSError):
                pass  # the app may already have ended
            self._session = None
        if self._driver.poll() is None:
            self._driver.terminate()
            self._driver.wait(timeout=30)

    def execute(self, script, *args):
        """Runs `script` as a function body with `arguments`; gives what it returns."""
        return self._request(
            "POST", f"/session/{self._session}/execute/sync", {"script": script, "args": list(args)}
        )

    def execute_async(self, script, *args):
        """Runs `script`; it ends by calling `arguments[arguments.length - 1]` with a value."""
        return self._request(
            "POST", f"/session/{self._session}/execute/async", {"script": script, "args": list(args)}
        )

    def wait_for_text(self, selector, expected, timeout=RENDER_TIMEOUT_S):
        """Waits until the element's text is `expected`; fails with the last text seen."""
        self.wait_until(lambda: self.text(selector), lambda seen: seen == expected,
                        f"{selector} to show {expected!r}", timeout)

    def wait_until(self, read, accept, what, timeout=RENDER_TIMEOUT_S):
        """Calls `read` until `accept` takes its value; gives that value, or fails with the
        last one seen once `timeout` seconds have passed."""
        deadline = time.monotonic() + timeout
        while True:
            seen = read()
            if accept(seen):
                return seen
            if time.monotonic() >= deadline:
                raise AssertionError(f"waited {timeout} s for {what}; last seen {seen!r}")
            time.sleep(0.1)

    def click(self, selector):
        """Clicks the element as a user would, with the pointer at its centre; WebDriver
        refuses one that is not displayed."""
        found = self._request(
            "POST",
            f"/session/{self._session}/element",
            {"using": "css selector", "value": selector},
        )
        element = next(iter(found.values()))
        self._request("POST", f"/session/{self._session}/element/{element}/click", {})

    def screenshot(self, path):
        """Saves the page as a PNG file."""
        encoded = self._request("GET", f"/session/{self._session}/screenshot")
        with open(path, "wb") as image:
            image.write(base64.b64decode(encoded))

    def text(self, selector):
        return self.execute(
            "const node = document.querySelector(arguments[0]);"
            "return node === null ? null : node.textContent;",
            selector,
        )

    def _wait_for_driver(self):
        deadline = time.monotonic() + REQUEST_TIMEOUT_S
        while time.monotonic() < deadline:
            try:
                self._request("GET", "/status", timeout=5)
                return
            except (OSError, WebDriverError):
                if self._driver.poll() is not None:
                    raise WebDriverError("WebKitWebDriver ended at start")
                time.sleep(0.2)
        raise WebDriverError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None, timeout=REQUEST_TIMEOUT_S):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(
            f"http://127.0.0.1:{self._port}{path}",
            data=data,
            method=method,
            headers={"Content-Type": "application/json"},
        )
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.load(response).get("value")
        except urllib.error.HTTPError as failure:
            raise WebDriverError(f"{method} {path}: {failure.read().decode(errors='replace')}")
