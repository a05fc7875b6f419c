"""The shipped page in the real window, driven through WebDriver: usage page_in_window.py APP.

APP is the automation build of the app, run with a home that holds no installed client, so
the page must come up with this computer's name and the signed-out state from a real
`status` answered on a worker thread. Also checks what the shell promises the page: the
bridge's shape, errors as plain text, the content security policy on served assets, unknown
asset paths failing, and navigation kept on the page's own origin.
"""

import socket
import sys
import time
import unittest

from webdriver import WindowSession

APP = sys.argv.pop(1)
PAGE_URL = "velmora://localhost/index.html"


class PageInWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.window = WindowSession(APP)
        cls.window.wait_for_text("#state", "See this computer from any browser.")

    @classmethod
    def tearDownClass(cls):
        cls.window.close()

    def test_page_shows_this_computer_signed_out(self):
        self.assertEqual(self.window.text("h1"), "Velmora")
        self.assertEqual(self.window.text("#name"), socket.gethostname())
        self.assertEqual(self.window.text("#primary"), "Connect this computer")
        self.assertEqual(self.window.execute("return document.title;"), "Velmora")

    def test_bridge_offers_exactly_invoke_listen_unlisten(self):
        shape = self.window.execute(
            "return {keys: Object.keys(window.bridge).sort(),"
            " frozen: Object.isFrozen(window.bridge)};"
        )
        self.assertEqual(shape, {"keys": ["invoke", "listen", "unlisten"], "frozen": True})

    def test_unknown_command_rejects_with_the_error_text_itself(self):
        rejection = self.window.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.bridge.invoke('Status').then("
            "  (value) => done({resolved: value}),"
            "  (error) => done({type: typeof error, error}));"
        )
        self.assertEqual(rejection, {"type": "string", "error": "Command Status not found."})

    def test_policy_blocks_inline_script(self):
        ran = self.window.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const script = document.createElement('script');"
            "script.textContent = 'window.inlineScriptRan = true;';"
            "document.body.appendChild(script);"
            "setTimeout(() => done(window.inlineScriptRan === true), 200);"
        )
        self.assertFalse(ran)

    def test_known_assets_load_and_unknown_paths_fail(self):
        outcomes = self.window.execute_async(
            "const done = arguments[arguments.length - 1];"
            "const load = (path) => new Promise((resolve) => {"
            "  const image = new Image();"
            "  image.onload = () => resolve('loaded');"
            "  image.onerror = () => resolve('failed');"
            "  image.src = path;"
            "});"
            "Promise.all(['/logo.svg', '/cursor-retro.svg', '/nothing-here.svg',"
            "             '/index.html.bak'].map(load)).then(done);"
        )
        self.assertEqual(outcomes, ["loaded", "loaded", "failed", "failed"])

    def test_navigation_away_from_the_page_is_refused(self):
        for target in ("https://example.invalid/", "file:///etc/hostname"):
            self.window.execute("setTimeout(() => { location.href = arguments[0]; }, 0);", target)
            time.sleep(2)  # long enough for a navigation to have committed
            self.assertEqual(self.window.execute("return location.href;"), PAGE_URL, target)


if __name__ == "__main__":
    unittest.main(verbosity=2)
