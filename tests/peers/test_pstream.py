"""Self-test of the Python codec and server against the wire table."""

import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import unittest

DAEMONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                       "appliance", "daemons")
sys.path.insert(0, DAEMONS)
import pstream  # noqa: E402
import peer_server  # noqa: E402

VECTORS = [
    (None, "0000"),
    (0, "010100"),
    (255, "0101ff"),
    (256, "01020100"),
    (65535, "0102ffff"),
    (65536, "010400010000"),
    (2**32 - 1, "0104ffffffff"),
    (2**32, "01080000000100000000"),
    (2**64 - 1, "0108ffffffffffffffff"),
    (-1, "0108ffffffffffffffff"),
    ("", "100000"),
    ("b", "10000162"),
    ({}, "4240"),
    ([], "4140"),
    ({"a": "b"}, "42100001611000016240"),
    ({"b": [1, "x"], "a": None}, "42" "10000161" "0000" "10000162" "41" "010101" "10000178" "40" "40"),
    ({"_key": 1}, "42" "1000036b6579" "010101" "40"),
    (pstream.Binary(b"\x00\xff"), "30" "0000000000000002" "00ff"),
]


class Codec(unittest.TestCase):
    def test_vectors_encode_and_decode(self):
        for value, hexed in VECTORS:
            with self.subTest(value=value):
                self.assertEqual(pstream.encode(value).hex(), hexed)
                decoded = pstream.decode(bytes.fromhex(hexed))
                if isinstance(value, dict) and "_key" in value:
                    self.assertEqual(decoded, {"key": 1})
                elif isinstance(value, int) and value < 0:
                    self.assertEqual(decoded, value & (2**64 - 1))
                else:
                    self.assertEqual(decoded, value)

    def test_keys_go_out_in_byte_order(self):
        # "Z" (0x5A) < "_b" (0x5F) < "a" (0x61) < "é" (0xC3 0xA9)
        wire = pstream.encode({"é": 1, "a": 2, "_b": 3, "Z": 4})
        keys = []
        pos = 1
        while wire[pos] == 0x10:
            (length,) = struct.unpack(">H", wire[pos + 1:pos + 3])
            keys.append(wire[pos + 3:pos + 3 + length].decode())
            pos += 3 + length + 3  # the key, then a one-byte integer
        self.assertEqual(keys, ["Z", "b", "a", "é"])

    def test_reader_accepts_every_width_up_to_eight(self):
        self.assertEqual(pstream.decode(bytes.fromhex("0100")), 0)
        self.assertEqual(pstream.decode(bytes.fromhex("0103010203")), 0x010203)
        self.assertEqual(pstream.decode(bytes.fromhex("0108" + "00" * 7 + "05")), 5)

    def test_protocol_errors(self):
        for hexed in ["0001", "40", "02", "4201010140", "0109" + "00" * 9]:
            with self.subTest(hexed=hexed):
                with self.assertRaises(pstream.ProtocolError):
                    pstream.decode(bytes.fromhex(hexed))

    def test_a_key_twice_is_read_into_its_first_entry(self):
        # What a peer sends when its writer drops the "_" of "_a" beside "a".
        for hexed, value in [
                ("42" "10000161" "010101" "10000161" "010102" "40", {"a": 2}),
                ("42" "10000161" "42" "10000178" "010101" "40"
                 "10000161" "42" "10000179" "010102" "40" "40", {"a": {"x": 1, "y": 2}}),
                ("42" "10000161" "41" "010101" "40" "10000161" "41" "010102" "40" "40", {"a": [1, 2]}),
                ("42" "10000161" "41" "010101" "40" "10000161" "100001" "73" "40", {"a": "s"}),
                ("42" "10000161" "100001" "73" "10000161" "0000" "40", {"a": None}),
                ("41" "42" "10000161" "0000" "10000161" "010103" "40" "40", [{"a": 3}])]:
            with self.subTest(hexed=hexed):
                self.assertEqual(pstream.decode(bytes.fromhex(hexed)), value)

    def test_truncated_input(self):
        for hexed in ["", "01", "0102ff", "10000261", "42", "4210000161", "300000000000000005aabb"]:
            with self.subTest(hexed=hexed):
                with self.assertRaises(pstream.TruncatedError):
                    pstream.decode(bytes.fromhex(hexed))

    def test_nesting_limit(self):
        def nested(levels):
            return bytes.fromhex("41" * levels + "40" * levels)
        self.assertIsInstance(pstream.decode(nested(pstream.MAX_DEPTH)), list)
        with self.assertRaises(pstream.ProtocolError):
            pstream.decode(nested(pstream.MAX_DEPTH + 1))
        value = []
        for _ in range(pstream.MAX_DEPTH):
            value = [value]
        with self.assertRaises(ValueError):
            pstream.encode(value)
        self.assertEqual(pstream.encode(value[0]), nested(pstream.MAX_DEPTH))

    def test_writer_refuses_what_the_format_cannot_hold(self):
        with self.assertRaises(ValueError):
            pstream.encode("x" * 65536)
        with self.assertRaises(ValueError):
            pstream.encode({"_a": 1, "a": 2})
        with self.assertRaises(ValueError):
            pstream.encode(2**64)
        self.assertEqual(len(pstream.encode("x" * 65535)), 3 + 65535)

    def test_dump_matches_the_text_form(self):
        self.assertEqual(pstream.dump({"b": [1, "x"], "a": None}),
                         '{"a": null, "b": [1, "x"]}')
        self.assertEqual(pstream.dump('a"b'), '"a"b"')


class Server(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "s")

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, handler, **kwargs):
        server = peer_server.PeerServer(self.path, handler, **kwargs)
        thread = threading.Thread(target=server.serve, args=(1,), daemon=True)
        thread.start()
        self.addCleanup(server.close)
        return thread

    def talk(self, data):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(self.path)
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            out = b""
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    return out
                out += chunk

    def test_inspect_with_header(self):
        thread = self.start(peer_server.inspect_reply, header=True)
        reply = pstream.decode(self.talk(b"\x00\x00\x00\x02" + pstream.encode({"a": 1})))
        thread.join(10)
        self.assertEqual(reply["header"], 2)
        self.assertEqual(reply["hex"], "4210000161010101" "40")
        self.assertEqual(reply["dump"], '{"a": 1}')

    def test_reply_header_and_cut(self):
        thread = self.start(lambda conv: "hello", reply_header=7, cut=6)
        out = self.talk(pstream.encode(None))
        thread.join(10)
        self.assertEqual(out, b"\x00\x00\x00\x07\x10\x00")

    def test_log_records_a_bad_request(self):
        log = os.path.join(self.tmp.name, "log")
        thread = self.start(lambda conv: None, log=log)
        self.assertEqual(self.talk(bytes.fromhex("0001")), b"")
        thread.join(10)
        with open(log, encoding="utf-8") as f:
            record = json.loads(f.readline())
        self.assertIn("ProtocolError", record["error"])

    def test_command_line_echo(self):
        proc = subprocess.Popen(
            [sys.executable, os.path.join(DAEMONS, "peer_server.py"),
             "--socket", self.path, "--mode", "echo", "--count", "1"],
            stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(proc.stdout.readline(), "READY\n")
            value = {"x": [1, 2**40, "y", pstream.Binary(b"z" * 1000)]}
            self.assertEqual(pstream.decode(self.talk(pstream.encode(value))), value)
            self.assertEqual(proc.wait(10), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            proc.stdout.close()


if __name__ == "__main__":
    unittest.main()
