#!/usr/bin/env python3
"""A release download server of the tests' own: HTTPS on 127.0.0.1 (an ephemeral port) with a
certificate of the tests' authority (fixtures.py), serving the files under FOLDER, so that
<base>/channels/<channel>.json and the archives are plain files a test writes.

    release_server.py FOLDER CERTIFICATE KEY RECORD

prints "port N" on standard output once it listens, and serves until its standard input
closes (so it never outlives the test that started it) or it is killed.

Every request is appended to RECORD as one JSON line {"method": ..., "path": ...} before it
is answered. FOLDER/answers.json, read at each request, may map a request path to "close"
(the connection is closed without an answer) or to a status with an optional reason phrase
("404", "500 Broken"; the phrase goes out as Latin-1); answers.json itself is never served. Other paths are the file's bytes with 200, or 404 when there is no such file.
An answer "redirect LOCATION" is a 302 with that Location (as given: relative or not).
An answer "slow BYTES PER_SECOND" serves the file all the same, but in pieces of BYTES at
PER_SECOND pieces a second; "slow-unsized BYTES PER_SECOND" does so without a length, ending
the body by closing the connection.

From Python: ReleaseServer(folder, certificate, key, record) starts it in a thread;
.base_url, .stop().
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

ANSWERS = "answers.json"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):  # the record below is the log
        pass

    def do_GET(self):
        server = self.server
        path = self.path.split("?", 1)[0]
        with server.record_lock, open(server.record, "a") as record:
            record.write(json.dumps({"method": self.command, "path": self.path}) + "\n")
        answer = server.answers().get(path)
        pace = None
        if answer is not None and answer.split(" ", 1)[0] in ("slow", "slow-unsized"):
            kind, size, per_second = answer.split()
            pace = (int(size), float(per_second), kind == "slow")
            answer = None
        if answer is not None and answer.startswith("redirect "):
            self.send_response(302)
            self.send_header("Location", answer.split(" ", 1)[1])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if answer == "close":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if answer is not None:
            status, _, reason = answer.partition(" ")
            self.send_plain(int(status), b"test answer\n", reason=reason or None)
            return
        relative = path.lstrip("/")
        file = os.path.realpath(os.path.join(server.folder, relative))
        inside = file.startswith(os.path.realpath(server.folder) + os.sep)
        if not inside or relative == ANSWERS or not os.path.isfile(file):
            self.send_plain(404, b"not found\n")
            return
        with open(file, "rb") as data:
            body = data.read()
        content_type = "application/json" if file.endswith(".json") else "application/zip"
        if pace is None:
            self.send_plain(200, body, content_type)
            return
        size, per_second, sized = pace
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if sized:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        for start in range(0, len(body), size):
            if start:
                time.sleep(1 / per_second)
            self.wfile.write(body[start:start + size])
            self.wfile.flush()

    def send_plain(self, status, body, content_type="text/plain", reason=None):
        self.send_response(status, reason)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, folder, certificate, key, record):
        super().__init__(("127.0.0.1", 0), Handler)
        self.folder, self.record = folder, record
        self.record_lock = threading.Lock()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.socket = context.wrap_socket(self.socket, server_side=True)

    def answers(self):
        try:
            with open(os.path.join(self.folder, ANSWERS)) as answers:
                return json.load(answers)
        except (OSError, ValueError):
            return {}

    def handle_error(self, request, client_address):  # a client that hangs up is no fault
        pass


class ReleaseServer:
    def __init__(self, folder, certificate, key, record):
        self._server = Server(folder, certificate, key, record)
        self.port = self._server.server_address[1]
        self.base_url = f"https://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def stop(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


def main(arguments):
    if len(arguments) != 4:
        sys.exit(__doc__)
    server = ReleaseServer(*arguments)
    print(f"port {server.port}", flush=True)
    sys.stdin.read()  # until the test that started it goes
    server.stop()


if __name__ == "__main__":
    main(sys.argv[1:])
