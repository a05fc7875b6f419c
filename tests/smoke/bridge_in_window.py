"""The shell's bridge in the real window, against a probe with command bodies of its own:
usage bridge_in_window.py PROBE. See bridge_probe.cpp for what each command does there."""

import os
import sys
import tempfile
import time
import unittest

from webdriver import WebDriverError, WindowSession

PROBE = sys.argv.pop(1)
AWKWARD_TEXT = 'probe "host" \\ \u2713 </script>'

RUN_ASYNC = (
    "const done = arguments[arguments.length - 1];"
    "(async () => { %s })().then(done, (error) => done({thrown: String(error)}));"
)


def read_exit_file(path, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path) as exit_file:
            text = exit_file.read().strip()
        if text:
            return text
        time.sleep(0.2)
    return None


class BridgeInWindow(unittest.TestCase):
    def setUp(self):
        handle, self.exit_file = tempfile.mkstemp()
        os.close(handle)
        self.window = WindowSession(PROBE, [self.exit_file])

    def tearDown(self):
        self.window.close()
        os.unlink(self.exit_file)

    def run_in_page(self, body):
        return self.window.execute_async(RUN_ASYNC % body)

    def test_worker_thread_replies_and_events_reach_the_page(self):
        # The page's own refresh: a status answered on a worker thread, and the update event
        # that status sends, both rendered through textContent.
        self.window.wait_for_text("#name", AWKWARD_TEXT)
        self.window.wait_for_text("#update", "Update to 9.9.9")
        status = self.run_in_page("return await window.bridge.invoke('status');")
        self.assertEqual(status["hook_calls"], 1)

    def test_events_arrive_in_order_before_the_reply_and_stop_after_unlisten(self):
        outcome = self.run_in_page(
            "const seen = [], dropped = [];"
            "const stop = await window.bridge.listen('setup', (event) => seen.push(event.payload));"
            "const drop = (event) => dropped.push(event.payload);"
            "await window.bridge.listen('setup', drop);"
            "await window.bridge.unlisten('setup', drop);"
            "seen.push({reply: await window.bridge.invoke('connect')});"
            "stop();"
            "await window.bridge.invoke('connect');"
            "return {seen, dropped};"
        )
        self.assertEqual(
            outcome,
            {
                "seen": [{"message": "first"}, None, [1, AWKWARD_TEXT], {"reply": None}],
                "dropped": [],
            },
        )

    def test_errors_and_values_come_back_as_plain_json(self):
        outcome = self.run_in_page(
            "const settle = (call) => call.then((value) => ({value}), (error) => ({error}));"
            "return ["
            "  await settle(window.bridge.invoke('set_agent_cursor')),"
            "  await settle(window.bridge.invoke('set_agent_cursor', {cursor: 'retro'})),"
            "  await settle(window.bridge.invoke('export_logs')),"
            "];"
        )
        self.assertEqual(
            outcome,
            [
                {"error": "Command set_agent_cursor needs the text argument cursor."},
                {"error": "no cursor retro"},
                {"value": "/downloads/logs.zip"},
            ],
        )

    def test_exit_request_from_a_worker_ends_run_with_its_status(self):
        # Deferred so the script's own answer gets out before the app ends; an answer cut off
        # by the exit is no failure, the exit file tells.
        try:
            self.window.execute("setTimeout(() => window.bridge.invoke('update'), 0);")
        except WebDriverError:
            pass
        self.assertEqual(read_exit_file(self.exit_file), "7")

    def test_closing_the_window_ends_run_with_status_zero(self):
        self.window.wait_for_text("#name", AWKWARD_TEXT)
        self.window.close()  # ending the session closes the window
        self.assertEqual(read_exit_file(self.exit_file), "0")


if __name__ == "__main__":
    unittest.main(verbosity=2)
