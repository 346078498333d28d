#!/usr/bin/env python3
"""Stand-in of the package's index daemon catalogd.

Socket "/tmp/vesk-index-socket", pid file "/var/run/catalogd.pid" (both under
the system root). Each connection carries one notice and no reply: one code
byte, then the bytes of a path up to the end of the connection (no
terminator, no length):

  a   one item was added at the path
  A   a whole tree was added at the path
  d   the item at the path is gone
  D   the tree at the path is gone

Each record adds "code" (the code byte as a one-character text, or null for
an empty connection) and "path" (the path's bytes as UTF-8, undecodable
bytes replaced; "hex" keeps every byte). A notice with an unknown code or no
path also gets "notice_error". The code is the record's "action", so a mode
may name it ("a=stall"). Run with --help for the modes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402

CODES = {"a": "added", "A": "tree added", "d": "deleted", "D": "tree deleted"}
# A path longer than this is not the client's; reading stops there.
MAX_NOTICE_BYTES = 65536
# A client that neither sends nor closes is given up after this long.
READ_SECONDS = 10.0


def read_notice(conv):
    data = bytearray()
    conv.sock.settimeout(READ_SECONDS)
    try:
        while len(data) < MAX_NOTICE_BYTES:
            chunk = conv.sock.recv(MAX_NOTICE_BYTES - len(data))
            if not chunk:
                break
            data += chunk
    except OSError as err:
        conv.notes["read_error"] = str(err)
    conv.raw = bytes(data)
    code = chr(data[0]) if data else None
    conv.notes["code"] = code
    conv.notes["path"] = bytes(data[1:]).decode("utf-8", "replace")
    conv.request = {"code": code}
    if code not in CODES:
        conv.notes["notice_error"] = "unknown code" if code else "empty notice"
    elif len(data) < 2:
        conv.notes["notice_error"] = "no path"


daemon = standin.StandIn("catalogd", "/tmp/vesk-index-socket",
                         pid_file="/var/run/catalogd.pid",
                         action_of=lambda conv: conv.request.get("code"),
                         read=read_notice)


@daemon.unknown_action
def take_notice(conv, description):
    return None  # one-way: nothing is ever answered


if __name__ == "__main__":
    sys.exit(daemon.run())
