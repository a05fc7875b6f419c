#!/usr/bin/env python3
"""The install step's interpreter in tests that run the install script for real: give it to
the app (the headless driver's --interpreter) or call it as the app does:

    run_install_script.py -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command SCRIPT

It runs the real pwsh with exactly these arguments, but for the script, which it gives
prelude.ps1 (the stand-ins for what Linux lacks) followed by SCRIPT with only its release
settings (download base, signing identity, accepted roots) replaced by the test's. A script
whose settings are not where expected is refused (exit 96), so no run ever reaches the real
release server.

VELMORA_TEST_INSTALL_SETTINGS names a JSON file:
  {"pwsh": path, "downloads": "https://127.0.0.1:N/velmora", "identity": OID,
   "roots": [thumbprint, thumbprint], "trust_bundle": PEM (becomes SSL_CERT_FILE),
   "doubles": folder for prelude.ps1 (VELMORA_TEST_DOUBLES),
   "arguments": optional list: the script runs as a script block given these arguments,
   as a user runs the downloaded script by hand}
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def quoted(text):
    """`text` as a PowerShell single-quoted literal: each of its single quotes, the
    typographic ones too, doubled."""
    return "'" + "".join(c * 2 if c in "'\u2018\u2019\u201a\u201b" else c for c in text) + "'"


SETTINGS = [
    (re.compile(r"^\$downloads = '[^'\r\n]*'", re.M), lambda s: f"$downloads = {quoted(s['downloads'])}"),
    (re.compile(r"^\$identity = '[0-9.]*'", re.M), lambda s: f"$identity = {quoted(s['identity'])}"),
    (re.compile(r"^\$roots = @\(\r?\n(  '[0-9A-F]{40}',?\r?\n)+\)", re.M),
     lambda s: "$roots = @(\r\n" + ",\r\n".join(f"  {quoted(r)}" for r in s["roots"]) + "\r\n)"),
]


def test_script(script, settings):
    for pattern, value in SETTINGS:
        script, count = pattern.subn(lambda _: value(settings), script)
        if count != 1:
            sys.stderr.write(f"run_install_script: the script has {count} matches of "
                             f"{pattern.pattern}\n")
            sys.exit(96)
    if "arguments" in settings:
        script = ("& {\r\n" + script + "\r\n} " +
                  " ".join(quoted(argument) for argument in settings["arguments"]))
    with open(os.path.join(HERE, "prelude.ps1"), encoding="utf-8") as prelude:
        return prelude.read() + "\r\n" + script


def main(arguments):
    if len(arguments) < 2 or arguments[-2] != "-Command":
        sys.stderr.write("run_install_script: expected -Command SCRIPT last\n")
        sys.exit(96)
    with open(os.environ["VELMORA_TEST_INSTALL_SETTINGS"], encoding="utf-8") as file:
        settings = json.load(file)
    environment = dict(os.environ)
    environment.update({
        "SSL_CERT_FILE": settings["trust_bundle"],
        "VELMORA_TEST_DOUBLES": settings["doubles"],
        # No network calls of pwsh's own, and no diagnostics socket in the temp folder
        # (which the tests watch for a left-over work folder).
        "POWERSHELL_TELEMETRY_OPTOUT": "1",
        "POWERSHELL_UPDATECHECK": "Off",
        "DOTNET_CLI_TELEMETRY_OPTOUT": "1",
        "DOTNET_EnableDiagnostics": "0",
    })
    script = test_script(arguments[-1], settings)
    pwsh = settings["pwsh"]
    os.execve(pwsh, [pwsh, *arguments[:-1], script], environment)


if __name__ == "__main__":
    main(sys.argv[1:])
