#!/usr/bin/env python3
"""The package maker's update server, played on 127.0.0.1 for tests.

Answers GET /tarnwell/index.php?c=updates&m=installer&server=B&os=O&arch=A
with the installer document {"installer": {"url": LINK}}, or misbehaves as
the mode says. Every request is recorded as one JSON line in --record:
"method", "path" (the raw request target) and "query" (its fields decoded).

    update_server.py --url-file FILE [--record FILE] [--mode MODE]
                     [--mode-file FILE] [--tls DIR] [--slow-seconds S]

It binds a free port, writes its base address ("http://127.0.0.1:PORT" or
"https://...") to --url-file, then prints READY. With --tls it speaks https
under a certificate for 127.0.0.1 issued by a test CA; the CA is made in DIR
with the openssl command on first use ("ca.pem" is what a client trusts).
--mode-file names a file read at each request: when it exists, its text is
the mode (so one server serves a whole table of cases). Stops on SIGTERM.
"""

import argparse
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LINK = "https://downloads.example/client/%s/%s/setup-%s"

MODES = {
    "installer": "the installer document, its link naming os, arch and build",
    "no-url": '{"installer": {}}',
    "empty": "{}",
    "garbage": "an HTML page",
    "not-object": '{"installer": "x"}',
    "file-link": "a link to file:///etc/passwd",
    "huge": "a valid document of 2 MiB",
    "slow": "the installer document after --slow-seconds",
}


def make_tls(directory):
    """A test CA and a server certificate for 127.0.0.1, made once. EC keys:
    an RSA key can take seconds on a loaded machine, past the READY wait."""
    ca, ca_key = os.path.join(directory, "ca.pem"), os.path.join(directory, "ca.key")
    cert, key = os.path.join(directory, "server.pem"), os.path.join(directory, "server.key")
    if os.path.exists(cert):
        return cert, key
    os.makedirs(directory, exist_ok=True)
    quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                    "-subj", "/CN=Test update CA", "-keyout", ca_key, "-out", ca], **quiet)
    csr = os.path.join(directory, "server.csr")
    subprocess.run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=127.0.0.1",
                    "-keyout", key, "-out", csr], **quiet)
    extensions = os.path.join(directory, "server.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    subprocess.run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out", cert], **quiet)
    return cert, key


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        options = self.server.options
        query = urllib.parse.urlsplit(self.path).query
        record = {"method": self.command, "path": self.path,
                  "query": dict(urllib.parse.parse_qsl(query, keep_blank_values=True))}
        if options.record:
            with self.server.lock, open(options.record, "a") as f:
                f.write(json.dumps(record) + "\n")
        fields = record["query"]
        link = LINK % (fields.get("os", ""), fields.get("arch", ""), fields.get("server", ""))
        status, body = 200, json.dumps({"installer": {"url": link}})
        mode = options.mode
        if options.mode_file and os.path.exists(options.mode_file):
            with open(options.mode_file) as f:
                mode = f.read().strip()
        if mode == "no-url":
            body = '{"installer": {}}'
        elif mode == "empty":
            body = "{}"
        elif mode == "garbage":
            body = "<html><body>Service Unavailable</body></html>"
        elif mode == "not-object":
            body = '{"installer": "x"}'
        elif mode == "file-link":
            body = '{"installer": {"url": "file:///etc/passwd"}}'
        elif mode == "huge":
            body = json.dumps({"installer": {"url": link}, "pad": "x" * (2 * 1024 * 1024)})
        elif mode == "slow":
            time.sleep(options.slow_seconds)
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up (a timeout, a size bound) is expected


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--url-file", required=True)
    parser.add_argument("--record")
    parser.add_argument("--mode", default="installer", choices=sorted(MODES))
    parser.add_argument("--mode-file")
    parser.add_argument("--tls", metavar="DIR")
    parser.add_argument("--slow-seconds", type=float, default=5.0)
    options = parser.parse_args(argv)

    server = Server(("127.0.0.1", 0), Handler)
    server.options = options
    server.lock = threading.Lock()
    scheme = "http"
    if options.tls:
        cert, key = make_tls(options.tls)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        scheme = "https"
    with open(options.url_file, "w") as f:
        f.write("%s://127.0.0.1:%d" % (scheme, server.server_address[1]))

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("READY", flush=True)
    server.serve_forever()
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
