"""Self-test of the stand-in frame: pid file, READY, SIGTERM, modes."""

import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

DAEMONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "appliance", "daemons")
sys.path.insert(0, DAEMONS)
import pstream  # noqa: E402


class StandInFrame(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.env = dict(os.environ, TARNWELL_ROOT=self.root)

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, *args):
        proc = subprocess.Popen(
            [sys.executable, os.path.join(DAEMONS, "memokeepd.py")] + list(args),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=self.env)
        self.addCleanup(self.reap, proc)
        return proc

    @staticmethod
    def reap(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def ask(self, request):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(os.path.join(self.root, "tmp", "memokeepd-socket"))
            sock.sendall(struct.pack(">I", 2) + pstream.encode(request))
            data = b""
            while True:
                try:
                    chunk = sock.recv(65536)
                except ConnectionResetError:  # closed with our request unread
                    return data
                if not chunk:
                    return data
                data += chunk

    def records(self):
        path = os.path.join(self.root, "var", "log", "tw-standins", "memokeepd.jsonl")
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def test_pid_file_ready_and_sigterm(self):
        proc = self.start()
        self.assertEqual(proc.stdout.readline(), "READY\n")
        pid_file = os.path.join(self.root, "var", "run", "memokeepd.pid")
        with open(pid_file, encoding="ascii") as f:
            self.assertEqual(f.read(), "%d\n" % proc.pid)
        self.assertEqual(pstream.decode(self.ask({"action": "what"})), {"ack": 2**64 - 1})
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(10), 0)
        self.assertFalse(os.path.exists(pid_file))
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "memokeepd-socket")))
        self.assertEqual(self.records()[0]["action"], "what")

    def test_refuse_and_bad_requests_are_recorded(self):
        proc = self.start("--mode", "refuse")
        self.assertEqual(proc.stdout.readline(), "READY\n")
        self.assertEqual(self.ask({"action": "get_user", "name": "x"}), b"")
        self.assertTrue(self.records()[0]["refused"])

    def test_unknown_modes_stop_before_ready(self):
        for mode in ("dance", "get_user=refuse", "get_user=dance"):
            with self.subTest(mode=mode):
                proc = self.start("--mode", mode)
                self.assertEqual(proc.stdout.readline(), "")
                self.assertEqual(proc.wait(10), 2)


if __name__ == "__main__":
    unittest.main()
