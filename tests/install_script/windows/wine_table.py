#!/usr/bin/env python3
"""The install script run as Windows code, one row per run: velmora-headless.exe under Wine runs
`connect`, whose install step is PowerShell for Windows (through velmora-test-pwsh.exe, which
replaces only the script's three release settings) against the tests' own HTTPS release server,
with the fake client built for Windows and signed with osslsigncode by the test PKI's signers.
Nothing stands in for the registry, the broadcast or the signature check: each row reads the
user's PATH back with Wine's own `reg query`, counts the broadcasts a hidden top-level window
hears, and looks at the files the run left.

    wine_table.py BUILD_DIR [WineTable.test_NAME...]

BUILD_DIR is the Windows build (scripts/test-windows.sh), its prefix BUILD_DIR/wine-prefix with
PowerShell for Windows in it (scripts/install-windows-pwsh.sh). Without that PowerShell the
table skips (exit 77) with one line, but under CI=true it fails.

The rows share the prefix's user (its Local AppData, its HKEY_CURRENT_USER\\Environment), as the
app and the script know no other: each row starts from no installation and the PATH it names,
and the user's PATH as it was is put back at the end.
"""
import getpass
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import fixtures  # noqa: E402
import release_server  # noqa: E402

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
PREFIX = os.environ.get("WINEPREFIX", os.path.join(BUILD, "wine-prefix"))
PWSH = os.path.join(PREFIX, "drive_c", "Program Files", "PowerShell", "7", "pwsh.exe")
ASSET = "velmora-x86_64-pc-windows-msvc.zip"
# Older than the app's own version, so that no run hands over to a newer setup app.
VERSION = "0.4.9"
UP_CODE = "WINE-4821"
SIGN_IN = "https://sign-in.test.invalid/device"
NOT_SIGNED = "velmora.exe is not signed by velmora's developer."
WORK_FOLDER_NAME = re.compile(r"[a-z0-9]{8}\.[a-z0-9]{3}")
ENVIRONMENT_KEY = "HKCU\\Environment"


def windows_path(path):
    """A Unix path as Wine's programs see it: drive Z: is the Unix root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_environment():
    """This process's environment with scripts/windows-dotnet-environment.sh applied."""
    script = os.path.join(SOURCE, "scripts", "windows-dotnet-environment.sh")
    dump = subprocess.run(["bash", "-c", f'source "{script}" && env -0'], check=True,
                          capture_output=True, env={**os.environ, "WINEPREFIX": PREFIX}).stdout
    return dict(item.split("=", 1) for item in dump.decode().split("\0") if "=" in item)


class Prefix:
    """The prefix user's places and registry, read and changed through Wine's own tools."""

    def __init__(self, environment):
        self.environment = environment
        profile = os.path.join(PREFIX, "drive_c", "users", getpass.getuser())
        self.local_app_data = os.path.join(profile, "AppData", "Local")
        self.product = os.path.join(self.local_app_data, "velmora")
        self.bin = "C:\\users\\" + getpass.getuser() + "\\AppData\\Local\\velmora\\bin"
        self.temp = os.path.join(profile, "Temp")
        self.windows_temp = "C:\\users\\" + getpass.getuser() + "\\Temp\\"

    def wine(self, *arguments, check=True):
        return subprocess.run(["wine", *arguments], env=self.environment, check=check,
                              stdin=subprocess.DEVNULL, capture_output=True)

    def user_path(self):
        """(type, value) of HKCU\\Environment's Path as `reg query` shows it, or None."""
        answer = self.wine("reg", "query", ENVIRONMENT_KEY, "/v", "Path", check=False)
        for line in answer.stdout.decode("utf-8", "replace").splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[0].lower() == "path":
                return fields[1], fields[2] if len(fields) == 3 else ""
        return None

    def set_user_path(self, value):
        if value is None:
            self.wine("reg", "delete", ENVIRONMENT_KEY, "/v", "Path", "/f", check=False)
        else:
            self.wine("reg", "add", ENVIRONMENT_KEY, "/v", "Path", "/t", "REG_EXPAND_SZ",
                      "/d", value, "/f")

    def remove_installation(self):
        for part in ("versions", "bin"):
            shutil.rmtree(os.path.join(self.product, part), ignore_errors=True)

    def temp_entries(self):
        return set(os.listdir(self.temp)) if os.path.isdir(self.temp) else set()


class WineTable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="install-script-wine-", dir=BUILD)
        cls.environment = wine_environment()
        cls.prefix = Prefix(cls.environment)
        cls.path_before = cls.prefix.user_path()

        cls.pki = fixtures.certificates(os.path.join(cls.folder, "certificates"), "localhost",
                                        "rsa")
        # The prefix user trusts what a Windows system would: the test roots (the unaccepted
        # one too, as on Linux) and the intermediates, so that a chain's status speaks of the
        # chain itself and not of a root nobody installed.
        cls.trust_test_certificates("Add")
        cls.site = os.path.join(cls.folder, "site")
        os.makedirs(os.path.join(cls.site, "velmora", "channels"))
        cls.record = os.path.join(cls.folder, "requests.jsonl")
        open(cls.record, "w").close()
        cls.server = release_server.ReleaseServer(cls.site, cls.pki["server_certificate"],
                                                  cls.pki["server_key"], cls.record)
        # Wine's TLS matches no IP address in a certificate: the server is named.
        cls.base = f"https://localhost:{cls.server.port}"

        client = os.path.join(BUILD, "velmora-fake-client.exe")
        cls.releases = {}
        for name, case, tamper in (("good", "good", False), ("other-usage", "other_usage", False),
                                   ("other-root", "other_root", False),
                                   ("forged-issuer", "forged_issuer", False),
                                   ("unsigned", None, False), ("tampered", "good", True)):
            signed = fixtures.signed_client(os.path.join(cls.folder, "clients", name, "velmora.exe"),
                                            client, cls.pki, case, tamper)
            cls.releases[name] = cls.release_archive(name, signed)

        # One script for every copy of the fake client (the bootstrap in its work folder, the
        # installed client, the opener): the release it installs, what `up` prints, a record.
        cls.calls = os.path.join(cls.folder, "client-calls.jsonl")
        cls.client_script = os.path.join(cls.folder, "fake-client.json")
        with open(cls.client_script, "w") as out:
            json.dump({"record": windows_path(cls.calls), "release_version": VERSION,
                       "responses": {
                           "up": {"stdout": json.dumps({"handoff": {"url": SIGN_IN,
                                                                    "code": UP_CODE}}) + "\n"},
                           SIGN_IN: {}}}, out)
        cls.opener = os.path.join(cls.folder, "opener", "opener.exe")
        os.makedirs(os.path.dirname(cls.opener))
        shutil.copy(client, cls.opener)

        cls.settings = os.path.join(cls.folder, "settings.json")
        with open(cls.settings, "w") as out:
            json.dump({"downloads": cls.base + "/velmora", "identity": cls.pki["identity"],
                       "roots": cls.pki["accepted_roots"]}, out)

    @classmethod
    def tearDownClass(cls):
        cls.trust_test_certificates("Remove")
        cls.server.stop()
        cls.prefix.remove_installation()
        cls.prefix.set_user_path(cls.path_before[1] if cls.path_before else None)
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def trust_test_certificates(cls, action):
        """Adds the trust bundle's certificates to the prefix user's stores, or removes them:
        self-signed ones to Root, the others to CA."""
        command = (
            "$all = [Security.Cryptography.X509Certificates.X509Certificate2Collection]::new();"
            f"$all.ImportFromPemFile('{windows_path(cls.pki['trust_bundle'])}');"
            "foreach ($certificate in $all) {"
            "  $name = if ($certificate.Subject -eq $certificate.Issuer) { 'Root' } else { 'CA' };"
            "  $store = [Security.Cryptography.X509Certificates.X509Store]::new($name, 'CurrentUser');"
            "  $store.Open('ReadWrite');"
            f"  $store.{action}($certificate);"
            "  $store.Close() }")
        run = subprocess.run(
            ["wine", os.path.join(BUILD, "velmora-test-pwsh.exe"), "-NoProfile",
             "-NonInteractive", "-Command", command],
            stdin=subprocess.DEVNULL, capture_output=True, env=cls.environment)
        if run.returncode != 0:
            raise RuntimeError("the test certificates could not be trusted: "
                               + run.stderr.decode("utf-8", "replace"))

    @classmethod
    def release_archive(cls, name, client):
        folder = os.path.join(cls.site, "velmora", "releases")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            archive.write(client, "velmora.exe")
        with open(path, "rb") as data:
            digest = hashlib.sha256(data.read()).hexdigest()
        return {"path": f"/velmora/releases/{name}.zip", "sha256": digest}

    # --- one run -------------------------------------------------------------------------

    def publish(self, release, sha256=None, answers=None):
        """The stable catalog names `release`, with its checksum unless another is given."""
        entry = self.releases[release]
        with open(os.path.join(self.site, "velmora", "channels", "stable.json"), "w") as out:
            json.dump({"version": VERSION, "assets": [
                {"name": ASSET, "url": self.base + entry["path"],
                 "sha256": sha256 or entry["sha256"]}]}, out)
        with open(os.path.join(self.site, release_server.ANSWERS), "w") as out:
            json.dump(answers or {}, out)
        return entry

    def start_fresh(self, user_path):
        self.prefix.remove_installation()
        self.prefix.set_user_path(user_path)

    def connect(self):
        """Runs `connect` in the headless app; gives what the page got and what changed."""
        with open(self.record) as record:
            requests_before = len(record.readlines())
        calls_before = self.client_calls()
        temp_before = self.prefix.temp_entries()
        broadcasts = os.path.join(self.folder, "broadcasts.txt")
        open(broadcasts, "w").close()

        listener = subprocess.Popen(
            ["wine", os.path.join(BUILD, "velmora-test-setting-change-listener.exe"),
             windows_path(broadcasts)],
            env=self.environment, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(listener.stdout.readline().strip(), b"ready")
            environment = {**self.environment,
                           "VELMORA_TEST_INSTALL_SETTINGS": windows_path(self.settings),
                           "VELMORA_FAKE_CLIENT_SCRIPT": windows_path(self.client_script)}
            run = subprocess.run(
                ["wine", os.path.join(BUILD, "velmora-headless.exe"),
                 "--interpreter", windows_path(os.path.join(BUILD, "velmora-test-pwsh.exe")),
                 "--opener", windows_path(self.opener),
                 # The app's own update check would call the installed client too.
                 "--update-delays", "3600,3600"],
                input=b'{"id":1,"cmd":"connect"}\n', capture_output=True, env=environment)
        finally:
            listener.stdin.close()
            listener.wait()
            listener.stdout.close()

        lines = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()
                 if line.startswith("{")]
        with open(self.record) as record:
            requests = [json.loads(line)["path"] for line in record.readlines()[requests_before:]]
        with open(broadcasts, encoding="utf-8") as heard:
            environment_broadcasts = [line for line in heard.read().splitlines()
                                      if line == "Environment"]
        return {
            "output": run.stdout.decode("utf-8", "replace") + run.stderr.decode("utf-8", "replace"),
            "reply": next((line for line in lines if line.get("id") == 1), None),
            "events": [line["payload"] for line in lines if line.get("event") == "setup"],
            "requests": requests,
            "broadcasts": len(environment_broadcasts),
            "calls": self.client_calls()[len(calls_before):],
            "temp_new": self.prefix.temp_entries() - temp_before,
            "user_path": self.prefix.user_path(),
        }

    def client_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls, encoding="utf-8") as record:
            return [json.loads(line) for line in record]

    def installed_client(self):
        return os.path.join(self.prefix.product, "versions", VERSION, "velmora.exe")

    # --- the rows ------------------------------------------------------------------------

    def test_clean_install_then_second_run(self):
        self.start_fresh(None)
        good = self.publish("good")
        first = self.connect()
        self.assertEqual(first["reply"], {"id": 1, "ok": None}, first["output"])
        self.assertEqual(first["events"][-1], {"handoff": {"url": SIGN_IN, "code": UP_CODE}},
                         first["output"])
        self.assertEqual(first["user_path"], ("REG_EXPAND_SZ", self.prefix.bin))
        self.assertEqual(first["broadcasts"], 1)
        self.assertEqual(first["requests"], ["/velmora/channels/stable.json", good["path"]])
        self.assertTrue(os.path.isfile(self.installed_client()))
        with open(os.path.join(self.prefix.product, "bin", "velmora.cmd"), encoding="utf-8") as shim:
            self.assertIn("\\versions\\" + VERSION + "\\velmora.exe", shim.read())
        # The bootstrap installs from the archive, the installed client runs `up`, and its
        # hand-off opens the browser.
        self.assertEqual([call[0] for call in first["calls"]], ["install", "up", SIGN_IN])
        self.assertTrue(first["calls"][0][1].endswith("\\release.zip"), first["calls"])

        second = self.connect()
        self.assertEqual(second["reply"], {"id": 1, "ok": None}, second["output"])
        self.assertEqual(second["requests"], ["/velmora/channels/stable.json"])
        self.assertEqual(second["broadcasts"], 0)
        self.assertEqual(second["user_path"], ("REG_EXPAND_SZ", self.prefix.bin))
        self.assertEqual([call[0] for call in second["calls"]], ["install", "up", SIGN_IN])
        self.assertEqual(second["calls"][0], ["install"])

    def test_a_variable_entry_stays_unexpanded(self):
        self.start_fresh("%USERPROFILE%\\tools")
        self.publish("good")
        run = self.connect()
        self.assertEqual(run["reply"], {"id": 1, "ok": None}, run["output"])
        self.assertEqual(run["user_path"],
                         ("REG_EXPAND_SZ", "%USERPROFILE%\\tools;" + self.prefix.bin))
        self.assertEqual(run["broadcasts"], 1)

    def test_a_work_folder_left_behind_is_a_warning(self):
        # Run by hand (the app shows no error output of a run that succeeded): under Wine the
        # signature check keeps velmora.exe open, so the work folder outlives the retries.
        self.start_fresh(None)
        self.publish("good")
        with open(os.path.join(SOURCE, "scripts", "install.ps1"), encoding="utf-8") as template:
            script = template.read().replace("\r\n", "\n").replace("\n", "\r\n")
        script = script.replace("__CLOUD__", "https://cloud.test.invalid").replace(
            "__CHANNEL__", "stable")
        temp_before = self.prefix.temp_entries()
        run = subprocess.run(
            ["wine", os.path.join(BUILD, "velmora-test-pwsh.exe"), "-NoProfile",
             "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script],
            stdin=subprocess.DEVNULL, capture_output=True,
            env={**self.environment,
                 "VELMORA_TEST_INSTALL_SETTINGS": windows_path(self.settings),
                 "VELMORA_FAKE_CLIENT_SCRIPT": windows_path(self.client_script)})
        stderr = run.stderr.decode("utf-8", "replace")
        self.assertEqual(run.returncode, 0, stderr)
        self.assertTrue(os.path.isfile(self.installed_client()))
        # Other suites share the prefix's Temp folder and may add entries meanwhile; only the
        # script's own work folders (GetRandomFileName's 8.3 form) are its to account for.
        left = sorted(name for name in self.prefix.temp_entries() - temp_before
                      if WORK_FOLDER_NAME.fullmatch(name))
        warnings = [line for line in stderr.splitlines() if line.startswith("warning:")]
        self.assertEqual(warnings, [
            f"warning: could not remove the work folder {self.prefix.windows_temp}{name}"
            for name in left], stderr)
        print(f"work folders left under Wine: {len(left)}", file=sys.stderr)

    def test_refusals_change_nothing(self):
        rows = [
            ("the checksum differs", "good", "0" * 64, None,
             "The download does not match the catalog's checksum."),
            ("a signer with another identity", "other-usage", None, None, NOT_SIGNED),
            ("a signer under the unaccepted root", "other-root", None, None, NOT_SIGNED),
            ("a signer issued in the intermediate's name by another key", "forged-issuer", None,
             None, NOT_SIGNED),
            ("an unsigned client", "unsigned", None, None, NOT_SIGNED),
            ("a tampered client", "tampered", None, None, NOT_SIGNED),
            # .NET reads the reason phrase as Latin-1; the script writes its message as UTF-8
            # bytes, and the page must get the same letters.
            ("a message in other letters", "good", None,
             {"/velmora/channels/stable.json": "404 Nicht gefunden: Größe unbekannt"},
             "Response status code does not indicate success: 404 "
             "(Nicht gefunden: Größe unbekannt)."),
        ]
        for name, release, sha256, answers, message in rows:
            with self.subTest(name):
                self.start_fresh("C:\\tools")
                entry = self.publish(release, sha256, answers)
                run = self.connect()
                self.assertEqual(run["reply"], {"id": 1, "error": message}, run["output"])
                self.assertEqual(run["user_path"], ("REG_EXPAND_SZ", "C:\\tools"))
                self.assertEqual(run["broadcasts"], 0)
                self.assertFalse(os.path.exists(os.path.join(self.prefix.product, "versions")))
                expected = ["/velmora/channels/stable.json"]
                if answers is None:
                    expected.append(entry["path"])
                self.assertEqual(run["requests"], expected)


def main():
    if not os.path.isfile(PWSH):
        if os.environ.get("CI") == "true":
            print(f"FAILED: no PowerShell for Windows at {PWSH} (scripts/install-windows-pwsh.sh)")
            return 1
        print(f"SKIPPED: no PowerShell for Windows at {PWSH} (scripts/install-windows-pwsh.sh "
              "needs the .NET SDK)")
        return 77
    # Any further arguments name the rows to run (WineTable.test_...).
    result = unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
