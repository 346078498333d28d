#!/usr/bin/env python3
"""The appliance's web server, played by Debian's lighttpd.

It listens on 127.0.0.1, asks for a login (HTTP basic, an htpasswd file)
on /cgi-bin/, and runs `adminapi` there as a CGI program with TARNWELL_ROOT
set, so every request sees the same simulated appliance. Everything it
writes stays in <root>/web/ (configuration, password file, logs, uploads).

As a module (tests):
    server = WebServer(root, adminapi_path, {"admin": "secret"})
    server.start()            # lighttpd in the foreground of a child process
    server.url("action=...")  # http://127.0.0.1:<port>/cgi-bin/adminapi.cgi?...
    server.stop()

From the shell (the demo):
    tw_web.py start --root R --adminapi PATH --users-file FILE
        starts lighttpd in the background and prints "port=<n>"; FILE has one
        "name:password" line per login (kept off the command line)
    tw_web.py stop --root R
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

CGI_NAME = "adminapi.cgi"
# Variables handed on to the CGI program besides the request's own.
PASSED_ENV = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class WebServer:
    def __init__(self, root, adminapi, users, port=None):
        self.root = os.path.abspath(root)
        self.adminapi = os.path.abspath(adminapi)
        self.users = dict(users)
        self.port = port
        self.dir = os.path.join(self.root, "web")
        self.conf = os.path.join(self.dir, "lighttpd.conf")
        self.pid_file = os.path.join(self.dir, "lighttpd.pid")
        self.error_log = os.path.join(self.dir, "error.log")
        # Whatever the CGI program writes to standard error.
        self.cgi_log = os.path.join(self.dir, "cgi-stderr.log")
        self.proc = None

    # -- setup -------------------------------------------------------------
    def _write_files(self, port, daemon):
        www = os.path.join(self.dir, "www")
        cgi_bin = os.path.join(www, "cgi-bin")
        uploads = os.path.join(self.dir, "uploads")
        for d in (cgi_bin, uploads):
            os.makedirs(d, exist_ok=True)
        link = os.path.join(cgi_bin, CGI_NAME)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(self.adminapi, link)

        htpasswd = os.path.join(self.dir, "htpasswd")
        if os.path.exists(htpasswd):
            os.remove(htpasswd)
        for name, password in self.users.items():
            # -i reads the password from standard input, so it never shows
            # in a process list.
            create = [] if os.path.exists(htpasswd) else ["-c"]
            subprocess.run(["htpasswd", "-i", "-B", "-C", "4"] + create + [htpasswd, name],
                           input=password.encode(), check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(htpasswd, 0o600)

        env = {"TARNWELL_ROOT": self.root, "PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        for name in PASSED_ENV:
            if os.environ.get(name):
                env[name] = os.environ[name]
        env_lines = ",\n".join("  %s => %s" % (_quote(k), _quote(v)) for k, v in env.items())
        lines = [
            'server.document-root = %s' % _quote(www),
            'server.bind = "127.0.0.1"',
            'server.port = %d' % port,
            'server.modules = ("mod_auth", "mod_authn_file", "mod_cgi", "mod_setenv")',
            'server.errorlog = %s' % _quote(self.error_log),
            'server.breakagelog = %s' % _quote(self.cgi_log),
            'server.upload-dirs = (%s)' % _quote(uploads),
            'server.max-request-size = 4096',  # KiB; the program has its own 1 MiB limit
            'auth.backend = "htpasswd"',
            'auth.backend.htpasswd.userfile = %s' % _quote(htpasswd),
            'auth.require = ( "/cgi-bin/" => ( "method" => "basic", "realm" => "Tarnwell",'
            ' "require" => "valid-user" ) )',
            '$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ( "" => "" ) }',
            'setenv.add-environment = (\n%s\n)' % env_lines,
        ]
        if daemon:
            lines.append('server.pid-file = %s' % _quote(self.pid_file))
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def _wait_ready(self, alive, seconds=10.0):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not alive():
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    # -- foreground (tests) ------------------------------------------------
    def start(self, attempts=5):
        os.makedirs(self.dir, exist_ok=True)
        for _ in range(attempts):
            self.port = self.port or free_port()
            self._write_files(self.port, daemon=False)
            self.proc = subprocess.Popen(["lighttpd", "-D", "-f", self.conf],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if self._wait_ready(lambda: self.proc.poll() is None):
                return self.port
            self.stop()
            self.port = None  # taken meanwhile: try another
        raise RuntimeError("lighttpd did not start; see " + self.error_log)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    # -- background (demo) -------------------------------------------------
    def start_daemon(self, attempts=5):
        os.makedirs(self.dir, exist_ok=True)
        for _ in range(attempts):
            self.port = self.port or free_port()
            self._write_files(self.port, daemon=True)
            # lighttpd binds before it detaches, so a taken port shows in
            # its exit status.
            done = subprocess.run(["lighttpd", "-f", self.conf], check=False,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if done.returncode == 0 and self._wait_ready(lambda: True):
                return self.port
            self.port = None
        raise RuntimeError("lighttpd did not start; see " + self.error_log)

    def stop_daemon(self):
        try:
            with open(self.pid_file) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return False
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for _ in range(100):
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.05)
        if os.path.exists(self.pid_file):
            os.remove(self.pid_file)
        return True

    def url(self, query=""):
        base = "http://127.0.0.1:%d/cgi-bin/%s" % (self.port, CGI_NAME)
        return base + ("?" + query if query else "")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    start = sub.add_parser("start")
    start.add_argument("--root", required=True)
    start.add_argument("--adminapi", required=True)
    start.add_argument("--port", type=int)
    start.add_argument("--users-file", required=True, metavar="FILE")
    stop = sub.add_parser("stop")
    stop.add_argument("--root", required=True)
    args = parser.parse_args(argv)
    if args.command == "start":
        with open(args.users_file) as f:
            users = dict(line.rstrip("\n").split(":", 1) for line in f if ":" in line)
        server = WebServer(args.root, args.adminapi, users, args.port)
        print("port=%d" % server.start_daemon())
    else:
        WebServer(args.root, "/nonexistent", {}).stop_daemon()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
