"""Only the page itself reaches the core, in the real window: addresses that carry markup and
script, unknown assets and other sites are never shown and run nothing; calls that do not come
through the page's own bridge run nothing, are answered with the refusal and logged once,
while the page's own calls work whatever query or fragment its script gives its address; and
without the web process sandbox the window still opens, with a warn record that says why. The
page's own calls keep working throughout. Usage: foreign_content_in_window.py BUILD_DIR."""

import os
import shutil
import subprocess
import time

from computer import FRESH, WindowTestCase, main

PAGE_URL = "velmora://localhost/index.html"
# What a script in any of these documents would do if it ran: write an archive to Downloads
# and open that folder.
EXPORT = "window.bridge.invoke('export_logs')"
FOREIGN_ADDRESSES = [
    # A dropped link did this: an unknown path whose text is markup with an inline handler.
    "velmora://localhost/%3Cimg%20src=x%20onerror=%22" + EXPORT.replace("'", "%27") + "%22%3E",
    "velmora://localhost/%3Cscript%3E" + EXPORT + "%3C/script%3E",
    "velmora://localhost/nothing-here.html",
    "velmora://localhost/index.html?%3Cimg%20src=x%3E",
    "velmora://elsewhere/index.html",
    "https://example.invalid/",
    "about:blank",
    "data:text/html,%3Cimg%20src=x%20onerror=%22" + EXPORT + "%22%3E",
]
# Long enough for a navigation, a frame's load and a command it started to have shown.
SETTLE_S = 3
IGNORED_CALL = "A command call from outside the page was ignored."
REFUSED_CALL = "The call did not come from the setup page."
NO_SANDBOX = "The page runs without the web process sandbox."


class ForeignContentInWindow(WindowTestCase):
    def open_page(self, **options):
        window = self.computer.start_window(**options)
        self.wait_for_state(lambda page: page["state"] == FRESH, "the signed-out page")
        return window

    def assert_nothing_ran(self):
        self.assertEqual(os.listdir(self.computer.downloads), [])
        self.assertEqual(self.computer.opened(), [])

    def assert_own_export_works(self, window):
        path = window.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.bridge.invoke('export_logs').then(done, (error) => done({error}));"
        )
        self.assertEqual(os.path.dirname(path), self.computer.downloads)
        self.assertTrue(os.path.isfile(path))

    def test_foreign_addresses_are_never_shown_in_the_window_or_a_frame(self):
        window = self.open_page()
        for address in FOREIGN_ADDRESSES:
            with self.subTest(address):
                window.execute(
                    "const address = arguments[0];"
                    "const frame = document.createElement('iframe');"
                    "frame.src = address;"
                    "document.body.appendChild(frame);"
                    "setTimeout(() => { location.href = address; }, 0);",
                    address,
                )
                time.sleep(SETTLE_S)
                self.assert_nothing_ran()
                shown = window.execute(
                    "const frames = [...document.querySelectorAll('iframe')];"
                    "return {href: location.href,"
                    " planted: document.querySelectorAll('img[src=\"x\"], script:not([src])').length,"
                    " frames: frames.map((f) => { try { return f.contentDocument === null ?"
                    "   null : f.contentDocument.location.href; } catch (e) { return 'foreign'; }"
                    " })};"
                )
                self.assertEqual(shown["href"], PAGE_URL)
                self.assertEqual(shown["planted"], 0)
                # A refused frame stays empty; it never shows the address or an error page.
                self.assertTrue(all(href in (None, "about:blank") for href in shown["frames"]),
                                shown["frames"])
                window.execute("document.querySelectorAll('iframe').forEach((f) => f.remove());")
        self.assertEqual(self.computer.log_records_with(IGNORED_CALL), [])
        self.assert_own_export_works(window)

    def test_calls_that_bypass_the_pages_bridge_are_refused_and_logged_once(self):
        window = self.open_page()
        # The page's own address in a frame is refused: the frame stays empty and gets no
        # bridge. A post from it, or from the page without the bridge, runs nothing and is
        # answered with the refusal.
        window.execute(
            "const frame = document.createElement('iframe');"
            "frame.id = 'own';"
            "frame.src = arguments[0];"
            "document.body.appendChild(frame);",
            PAGE_URL,
        )
        time.sleep(SETTLE_S)
        framed = window.execute(
            "const f = document.getElementById('own');"
            "return {href: f.contentDocument === null ? null : f.contentWindow.location.href,"
            " bridge: typeof f.contentWindow.bridge};")
        self.assertIn(framed["href"], (None, "about:blank"))
        self.assertEqual(framed["bridge"], "undefined")
        for sender in ("window", "document.getElementById('own').contentWindow"):
            for name in ("export_logs", "open_screens"):
                with self.subTest(sender=sender, name=name):
                    # An error from the frame is of the frame's realm: read its message as is.
                    answer = window.execute_async(
                        "const done = arguments[arguments.length - 1];"
                        f"{sender}.webkit.messageHandlers.velmora.postMessage("
                        "{name: arguments[0], args: {}, key: 'guessed'})"
                        ".then((value) => done({value: String(value)}),"
                        " (error) => done({error: typeof error === 'object' ? error.message : error}));",
                        name)
                    self.assertEqual(answer, {"error": REFUSED_CALL})
        self.assert_nothing_ran()
        ignored = self.computer.log_records_with(IGNORED_CALL)
        self.assertEqual(len(ignored), 1, ignored)
        self.assertEqual(ignored[0]["level"], 2)
        self.assertEqual(ignored[0]["reason"], "the call did not come through the page's bridge")
        self.assert_own_export_works(window)

    def test_the_pages_calls_work_after_it_changes_its_query_or_fragment(self):
        window = self.open_page()
        for change in ("location.hash = 'x';", "history.pushState({}, '', '?x');",
                       "history.replaceState({}, '', '?y#z');"):
            with self.subTest(change):
                window.execute(change)
                for path in os.listdir(self.computer.downloads):
                    os.unlink(os.path.join(self.computer.downloads, path))
                self.assert_own_export_works(window)
        self.assertEqual(self.computer.log_records_with(IGNORED_CALL), [])

    def test_without_the_sandbox_the_window_opens_and_a_warn_record_says_why(self):
        driver = shutil.which("WebKitWebDriver")
        cases = [
            ("bwrap missing", None, "bwrap was not found on the PATH"),
            ("bwrap refusing", "echo 'bwrap: No permissions to create new namespace' >&2\nexit 1\n",
             "bwrap's trial run exited with status 1: "
             "bwrap: No permissions to create new namespace"),
        ]
        for name, bwrap_script, reason in cases:
            with self.subTest(name):
                computer = self.computer = self.fresh_computer()
                programs = computer.path("programs")
                os.makedirs(programs)
                os.symlink(driver, os.path.join(programs, "WebKitWebDriver"))
                if bwrap_script is not None:
                    computer._script(os.path.join(programs, "bwrap"), "#!/bin/sh\n" + bwrap_script)
                window = self.open_page(environment={"PATH": programs})
                warned = computer.log_records_with(NO_SANDBOX)
                self.assertEqual([(r["level"], r["reason"]) for r in warned], [(2, reason)])
                self.assert_own_export_works(window)
        # Where bubblewrap works, nothing is said.
        if subprocess.run(["bwrap", "--ro-bind", "/", "/", "--unshare-all", "--die-with-parent",
                           "true"], capture_output=True, timeout=60).returncode == 0:
            computer = self.computer = self.fresh_computer()
            self.open_page()
            self.assertEqual(computer.log_records_with(NO_SANDBOX), [])


if __name__ == "__main__":
    main()
