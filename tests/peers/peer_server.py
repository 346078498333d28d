#!/usr/bin/env python3
"""A unix-socket peer that speaks the tagged-value stream format (pstream.py).

One connection carries one request and at most one reply, as our daemons do.
Per connection the server reads an optional 4-byte big-endian header word,
then one value, and then acts by its mode. See README.md for the command line
and the module API (PeerServer) that the stand-ins of the daemons build on.
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pstream  # noqa: E402

# A reply string must stay below the 16-bit limit of the format.
_INSPECT_TEXT_LIMIT = 60000


class RawReply:
    """Bytes sent as they stand in place of an encoded reply."""

    def __init__(self, data):
        self.data = bytes(data)


class HangUp(Exception):
    """Raised by a handler to close the connection without a reply."""


class Conversation:
    """What one connection brought: .header (int or None), .request (the
    decoded value, or None), .raw (the request's bytes), .error (text of a
    decode failure, else None) and .sock (the connected socket)."""

    def __init__(self, sock):
        self.sock = sock
        self.header = None
        self.request = None
        self.raw = b""
        self.error = None


class _SocketReader:
    def __init__(self, sock):
        self.sock = sock

    def read(self, count):
        return self.sock.recv(min(count, 1 << 20))


def inspect_reply(conv):
    """The map the "inspect" mode answers: what arrived, in checkable form."""
    reply = {"length": len(conv.raw),
             "sha256": hashlib.sha256(conv.raw).hexdigest()}
    if 2 * len(conv.raw) <= _INSPECT_TEXT_LIMIT:
        reply["hex"] = conv.raw.hex()
    if conv.header is not None:
        reply["header"] = conv.header
    if conv.error is not None:
        reply["error"] = conv.error
    else:
        text = pstream.dump(conv.request)
        if len(text.encode("utf-8", "surrogateescape")) <= _INSPECT_TEXT_LIMIT:
            reply["dump"] = text
        else:
            reply["dump_sha256"] = hashlib.sha256(
                text.encode("utf-8", "surrogateescape")).hexdigest()
    return reply


class PeerServer:
    """Listens on a unix socket and hands each request to handler(conv).

    handler returns the reply value (any pstream value; pstream.Null for a
    null reply), a RawReply, or None for no reply; it may raise HangUp.
    header: read a 4-byte big-endian word before each request.
    reply_header: when not None, write this 4-byte word before each reply.
    read_request: when False the handler gets the connection unread.
    cut: when not None, send only this many bytes of the reply, then close.
    log: a path; one JSON line per connection is appended to it."""

    def __init__(self, path, handler, header=False, reply_header=None,
                 read_request=True, cut=None, log=None):
        self.path = path
        self.handler = handler
        self.header = header
        self.reply_header = reply_header
        self.read_request = read_request
        self.cut = cut
        self.log = log
        self._log_lock = threading.Lock()
        if os.path.exists(path) or os.path.islink(path):
            os.unlink(path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)

    def close(self):
        try:
            self.sock.close()
        finally:
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass

    def serve(self, count=None):
        """Serve connections (each on its own thread) until count have been
        accepted and answered; forever when count is None."""
        threads = []
        served = 0
        while count is None or served < count:
            conn, _ = self.sock.accept()
            served += 1
            thread = threading.Thread(target=self._converse, args=(conn,),
                                      daemon=True)
            thread.start()
            threads.append(thread)
            threads = [t for t in threads if t.is_alive()]
        for thread in threads:
            thread.join()

    def _converse(self, conn):
        conv = Conversation(conn)
        record = {}
        try:
            if self.read_request:
                self._read_request(conv)
            try:
                reply = self.handler(conv)
            except HangUp:
                reply = None
                record["hangup"] = True
            if reply is not None:
                self._send_reply(conn, reply)
                record["replied"] = True
        except (OSError, ValueError, TypeError) as err:
            record["failure"] = str(err)
        finally:
            try:
                conn.close()
            except OSError:
                pass
            record.update({"header": conv.header, "length": len(conv.raw),
                           "sha256": hashlib.sha256(conv.raw).hexdigest(),
                           "error": conv.error})
            if len(conv.raw) <= 65536:
                record["hex"] = conv.raw.hex()
            if self.read_request and conv.error is None:
                record["value"] = pstream.to_json(conv.request)
            self._write_log(record)

    def _read_request(self, conv):
        reader = _SocketReader(conv.sock)
        head = b""
        try:
            if self.header:
                head = pstream._Reader(reader).read(4)
                (conv.header,) = struct.unpack(">I", head)
            conv.request, conv.raw = pstream.read_value(reader, keep_raw=True)
        except (pstream.ProtocolError, pstream.TruncatedError) as err:
            conv.error = "%s: %s" % (type(err).__name__, err)

    def _send_reply(self, conn, reply):
        data = b""
        if self.reply_header is not None:
            data += struct.pack(">I", self.reply_header)
        if isinstance(reply, RawReply):
            data += reply.data
        else:
            data += pstream.encode(reply)
        if self.cut is not None:
            data = data[:self.cut]
        conn.sendall(data)

    def _write_log(self, record):
        if not self.log:
            return
        with self._log_lock, open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")


def _handler_for(args):
    mode = args.mode
    if mode == "inspect":
        return inspect_reply
    if mode == "echo":
        def echo(conv):
            if conv.error is not None:
                raise HangUp()
            return pstream.Null if conv.request is None else conv.request
        return echo
    if mode == "reply":
        if args.reply_hex is not None:
            reply = RawReply(bytes.fromhex(args.reply_hex))
        else:
            parsed = pstream.from_json(json.loads(args.reply))
            reply = pstream.Null if parsed is None else parsed
        return lambda conv: reply
    if mode == "oneway":
        return lambda conv: None
    if mode == "silent":
        def silent(conv):
            conv.sock.settimeout(args.silent_for)
            deadline = time.monotonic() + args.silent_for
            try:
                while time.monotonic() < deadline and conv.sock.recv(65536):
                    pass
            except OSError:
                pass
            return None
        return silent
    if mode == "hangup":
        def hangup(conv):
            left = args.hangup_after
            while left > 0:
                chunk = conv.sock.recv(min(left, 65536))
                if not chunk:
                    break
                left -= len(chunk)
            raise HangUp()
        return hangup
    if mode == "raw-log":
        def raw_log(conv):
            data = bytearray()
            conv.sock.settimeout(args.silent_for)
            try:
                while True:
                    chunk = conv.sock.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            except OSError:
                pass
            conv.raw = bytes(data)
            return None
        return raw_log
    raise SystemExit("unknown mode %s" % mode)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", required=True, help="unix socket path")
    parser.add_argument("--mode", default="inspect",
                        choices=["inspect", "echo", "reply", "oneway", "silent",
                                 "hangup", "raw-log"])
    parser.add_argument("--header", action="store_true",
                        help="read a 4-byte big-endian word before the request")
    parser.add_argument("--reply-header", type=int, default=None,
                        help="write this 4-byte word before the reply")
    parser.add_argument("--reply", default="null",
                        help="reply value as JSON (mode reply)")
    parser.add_argument("--reply-hex", default=None,
                        help="raw reply bytes in hex (mode reply)")
    parser.add_argument("--cut", type=int, default=None,
                        help="send only this many bytes of the reply, then close")
    parser.add_argument("--hangup-after", type=int, default=0,
                        help="bytes to read before hanging up (mode hangup)")
    parser.add_argument("--silent-for", type=float, default=30.0,
                        help="seconds to hold a silent connection open")
    parser.add_argument("--count", type=int, default=None,
                        help="exit after this many connections")
    parser.add_argument("--log", default=None,
                        help="append one JSON line per connection to this file")
    args = parser.parse_args(argv)

    read_request = args.mode not in ("hangup", "raw-log")
    server = PeerServer(args.socket, _handler_for(args), header=args.header,
                        reply_header=args.reply_header,
                        read_request=read_request, cut=args.cut, log=args.log)

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        sys.stdout.write("READY\n")
        sys.stdout.flush()
        server.serve(args.count)
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
