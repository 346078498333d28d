#!/usr/bin/env python3
"""A sync server's user-database socket that changes the appliance while it
answers: every request is answered with --reply and recorded in --log (as
peer_server.py --mode reply does), and before answering the first request
whose "action" is --after-action it writes --text into the file --write.

A test uses it to change the appliance between two steps of the request it
runs, e.g. the cache daemon's modes file, so that a shared folder the sync
server has just accepted can no longer be opened.
"""

import argparse
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "appliance", "daemons"))
import peer_server  # noqa: E402
import pstream  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", required=True)
    parser.add_argument("--reply", required=True, help="the reply of every request, as JSON")
    parser.add_argument("--after-action", type=int, required=True)
    parser.add_argument("--write", required=True, help="the file written once")
    parser.add_argument("--text", required=True)
    parser.add_argument("--log", default=None)
    args = parser.parse_args()
    reply = pstream.from_json(json.loads(args.reply))
    written = []

    def handler(conv):
        request = conv.request if isinstance(conv.request, dict) else {}
        if not written and request.get("action") == args.after_action:
            os.makedirs(os.path.dirname(args.write), exist_ok=True)
            with open(args.write, "w", encoding="utf-8") as f:
                f.write(args.text)
            written.append(True)
        return reply

    server = peer_server.PeerServer(args.socket, handler, log=args.log)
    peer_server.serve_until_terminated(server)
    return 0


if __name__ == "__main__":
    sys.exit(main())
