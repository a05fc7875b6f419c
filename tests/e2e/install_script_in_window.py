"""A connect in the real window that runs the real install script with the real pwsh (from
the build's tools folder, scripts/install-pwsh.sh) against the tests' own release server:
the page shows the install step, the client comes from the server, its `up` hands over the
sign-in, and the page ends connected. Without pwsh it is skipped, but under CI=true it fails.
Usage: install_script_in_window.py BUILD_DIR."""

import json
import os
import sys

from computer import READY, WindowTestCase, main, status_document

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "install_script",
                       "harness")
sys.path.insert(0, HARNESS)
import release_world  # noqa: E402

PREPARING = "Preparing this computer\u2026"
CODE = "PWSH-7315"


class InstallScriptInWindow(WindowTestCase):
    def setUp(self):
        super().setUp()
        self.pwsh = os.path.join(self.BUILD, "tools", "pwsh")
        if not os.path.exists(self.pwsh):
            if os.environ.get("CI") == "true":
                self.fail(f"pwsh is missing from {os.path.dirname(self.pwsh)}")
            self.skipTest(f"no pwsh in {os.path.dirname(self.pwsh)} (scripts/install-pwsh.sh)")

    def test_connect_installs_the_client_from_the_release_server(self):
        computer = self.computer
        world, server = release_world.start_world(computer.path("world"), self.pwsh)
        self.addCleanup(server.stop)
        window = computer.start_window(
            interpreter=world["interpreter"],
            environment={
                "VELMORA_TEST_INSTALL_SETTINGS": world["settings"],
                "VELMORA_TEST_CLIENT_RECORD": computer.path("client-calls.tsv"),
                "VELMORA_TEST_UP_CODE": CODE,
                "VELMORA_TEST_STATUS": json.dumps(status_document(connected=True, needed=[])),
            })
        self.wait_for_state(lambda page: page["primaryEnabled"], "the page to be ready")
        self.record_page_changes()
        window.click("#primary")

        self.wait_for_state(lambda page: page["state"] == READY, "connected", timeout=300)
        states = [change["state"] for change in self.page_changes()]
        self.assertIn(PREPARING, states)
        self.assertIn(CODE, [change["code"] for change in self.page_changes()])
        self.assertEqual([url for _, url in computer.opened()], ["https://127.0.0.1/sign-in"])
        with open(world["requests"]) as requests:
            paths = [json.loads(line)["path"] for line in requests]
        self.assertEqual(paths, ["/velmora/channels/stable.json", world["archive_path"]])
        self.assertTrue(os.path.isfile(os.path.join(
            computer.data, "velmora", "versions", world["version"], "velmora.exe")))


if __name__ == "__main__":
    main()
