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
    decoded value, or None), .raw (the request's bytes, header word not
    included), .error (text of a decode failure, else None) and .sock (the
    connected socket). A handler may add fields to its record in .notes."""

    def __init__(self, sock):
        self.sock = sock
        self.header = None
        self.header_raw = b""
        self.request = None
        self.raw = b""
        self.error = None
        self.notes = {}


class _SocketReader:
    def __init__(self, sock):
        self.sock = sock

    def read(self, count):
        return self.sock.recv(min(count, 1 << 20))


def hold_silently(conv, seconds):
    """Keeps the connection open without a word until the client closes
    it or `seconds` pass (the "silent" mode; a stand-in's "stall")."""
    conv.sock.settimeout(seconds)
    deadline = time.monotonic() + seconds
    try:
        while time.monotonic() < deadline and conv.sock.recv(65536):
            pass
    except OSError:
        pass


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
    refuse: when given and refuse(conv) is true, a connection is closed at
            once, before anything is read.
    cut: when not None, send only this many bytes of the reply, then close.
    log: a path; one JSON line per connection is appended to it, written
         before the reply goes out (so a client that has its answer, or the
         end of the connection, always finds the line)."""

    def __init__(self, path, handler, header=False, reply_header=None,
                 read_request=True, cut=None, log=None, refuse=None):
        self.path = path
        self.handler = handler
        self.header = header
        self.reply_header = reply_header
        self.read_request = read_request
        self.refuse = refuse
        self.cut = cut
        self.log = log
        self._log_lock = threading.Lock()
        self._served = 0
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
        while count is None or self._served < count:
            conn, _ = self.sock.accept()
            self._served += 1
            thread = threading.Thread(target=self._converse,
                                      args=(conn, self._served), daemon=True)
            thread.start()
            threads.append(thread)
            threads = [t for t in threads if t.is_alive()]
        for thread in threads:
            thread.join()

    def _converse(self, conn, seq):
        conv = Conversation(conn)
        record = {"seq": seq}
        try:
            if self.refuse is not None and self.refuse(conv):
                record["refused"] = True
                record.update(conv.notes)
                self._write_log(record)
                return
            if self.read_request:
                self._read_request(conv)
            try:
                reply = self.handler(conv)
            except HangUp:
                reply = None
                record["hangup"] = True
            data = None if reply is None else self._reply_bytes(reply)
            record["replied"] = data is not None
            self._write_log(self._describe(conv, record))
            if data is not None:
                conn.sendall(data)
        except (OSError, ValueError, TypeError) as err:
            self._write_log({"seq": seq, "failure": str(err)})
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _describe(self, conv, record):
        received = conv.header_raw + conv.raw
        record.update({"header": conv.header, "length": len(received),
                       "sha256": hashlib.sha256(received).hexdigest(),
                       "error": conv.error})
        if len(received) <= 65536:
            record["hex"] = received.hex()
        if self.read_request and conv.error is None:
            record["value"] = pstream.to_json(conv.request)
        record.update(conv.notes)
        return record

    def _read_request(self, conv):
        reader = _SocketReader(conv.sock)
        try:
            if self.header:
                conv.header_raw = pstream._Reader(reader).read(4)
                (conv.header,) = struct.unpack(">I", conv.header_raw)
            conv.request, conv.raw = pstream.read_value(reader, keep_raw=True)
        except (pstream.ProtocolError, pstream.TruncatedError) as err:
            conv.error = "%s: %s" % (type(err).__name__, err)

    def _reply_bytes(self, reply):
        data = b""
        if self.reply_header is not None:
            data += struct.pack(">I", self.reply_header)
        if isinstance(reply, RawReply):
            data += reply.data
        else:
            data += pstream.encode(reply)
        if self.cut is not None:
            data = data[:self.cut]
        return data

    def _write_log(self, record):
        if not self.log:
            return
        with self._log_lock, open(self.log, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")


def serve_until_terminated(server, count=None, ready=None):
    """Runs server.serve(count) in the foreground: prints READY once
    listening (after ready() when given), stops on SIGTERM or SIGINT, and
    always closes the server (its socket file goes)."""

    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        if ready is not None:
            ready()
        sys.stdout.write("READY\n")
        sys.stdout.flush()
        server.serve(count)
    finally:
        server.close()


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
            hold_silently(conv, args.silent_for)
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

    serve_until_terminated(server, args.count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
