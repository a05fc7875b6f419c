#!/usr/bin/env python3
"""Everything a test needs to let the app run the install script for real, in one call:
certificates, a release of the test client, its catalog, the stand-ins' state, the settings
for run_install_script.py, and the release server.

    release_world.py FOLDER PWSH [--version V] [--wrong-checksum] [--until-killed]

writes under FOLDER and prints one JSON line once the server listens:
  {"settings": FOLDER/settings.json  (give it as VELMORA_TEST_INSTALL_SETTINGS),
   "interpreter": run_install_script.py (the app's --interpreter),
   "base": "https://127.0.0.1:N", "requests": the server's record (JSON lines),
   "doubles": the stand-ins' folder, "version": V, "archive_path": "/velmora/releases/..."}
then serves until its standard input closes, or with --until-killed until it is killed.
The release is signed (as the signature stand-in answers) by the good test signer; with
--wrong-checksum the catalog names another checksum than the archive's.
From Python: start_world(folder, pwsh, version, wrong_checksum) gives (info, server).
"""
import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import release_server  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TARGET_ASSET = "velmora-x86_64-pc-windows-msvc.zip"


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as out:
        json.dump(value, out)


def start_world(folder, pwsh, version="1.2.3", wrong_checksum=False):
    folder = os.path.abspath(folder)
    manifest = fixtures.certificates(os.path.join(folder, "certificates"))
    site = os.path.join(folder, "site")
    os.makedirs(os.path.join(site, "velmora", "channels"), exist_ok=True)
    release = fixtures.archive(os.path.join(site, "velmora", "releases"), "release", version)
    doubles = os.path.join(folder, "doubles")
    os.makedirs(doubles, exist_ok=True)
    write_json(os.path.join(doubles, "signatures.json"), {
        release["client_sha256"]: {"status": "Valid", "signer": manifest["signers"]["good"]}})
    write_json(os.path.join(doubles, "registry.json"), {"values": {}})
    requests = os.path.join(folder, "requests.jsonl")
    open(requests, "w").close()
    server = release_server.ReleaseServer(site, manifest["server_certificate"],
                                          manifest["server_key"], requests)
    archive_path = "/velmora/releases/release.zip"
    write_json(os.path.join(site, "velmora", "channels", "stable.json"), {
        "version": version,
        "assets": [{"name": TARGET_ASSET, "url": server.base_url + archive_path,
                    "sha256": "0" * 64 if wrong_checksum else release["sha256"]}]})
    settings = os.path.join(folder, "settings.json")
    write_json(settings, {
        "pwsh": pwsh, "downloads": server.base_url + "/velmora",
        "identity": manifest["identity"], "roots": manifest["accepted_roots"],
        "trust_bundle": manifest["trust_bundle"], "doubles": doubles})
    info = {"settings": settings, "interpreter": os.path.join(HERE, "run_install_script.py"),
            "base": server.base_url, "requests": requests, "doubles": doubles,
            "version": version, "archive_path": archive_path}
    return info, server


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("pwsh")
    parser.add_argument("--version", default="1.2.3")
    parser.add_argument("--wrong-checksum", action="store_true")
    parser.add_argument("--until-killed", action="store_true")
    options = parser.parse_args()
    info, server = start_world(options.folder, options.pwsh, options.version,
                               options.wrong_checksum)
    print(json.dumps(info), flush=True)
    if options.until_killed:
        threading.Event().wait()
    else:
        sys.stdin.read()
    server.stop()


if __name__ == "__main__":
    main()
