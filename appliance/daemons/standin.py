"""The frame every stand-in daemon runs in (see README.md, "Adding a
stand-in daemon").

A stand-in plays one of the appliance's sibling daemons: it listens on the
daemon's unix socket under the system root, answers each request from the
appliance description, can be told to misbehave, records every request it
received as one JSON line, prints READY once it listens and stops on
SIGTERM. Standard library only; the stream format comes from pstream.py.
"""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer_server  # noqa: E402
import pstream  # noqa: E402

DESCRIPTION_PATH = "/etc/tw-appliance/appliance.json"
RECORDS_DIR = "/var/log/tw-standins"
MODES_DIR = "/var/run/tw-standins"
# How long a stalled connection is held when the client does not give up.
DEFAULT_STALL_SECONDS = 30.0

# Misbehaviour every stand-in offers, whatever its protocol.
COMMON_MODES = {
    "normal": "answer as the daemon would",
    "no-reply": "read the request, then close without a reply",
    "cut-reply": "send the first half of the reply's bytes, then close",
    "stall": "read the request, then say nothing until the client closes "
             "or --stall-seconds pass",
    "refuse": "close every connection at once, before reading anything",
}


def system_path(absolute):
    """`absolute` under TARNWELL_ROOT (unset or empty: as written)."""
    root = os.environ.get("TARNWELL_ROOT", "").rstrip("/")
    return root + absolute


_parsed = {"text": None, "doc": {}}
_parsed_lock = threading.Lock()


def load_description():
    """The appliance description as a dict, read afresh (a test may change
    it at any time); {} when it is missing or not a JSON object. The text
    is parsed again only when it changed (a description of thousands of
    users is read on every request), so callers must not change the dict."""
    try:
        with open(system_path(DESCRIPTION_PATH), encoding="utf-8") as f:
            text = f.read()
    except (OSError, ValueError):
        return {}
    with _parsed_lock:
        if text != _parsed["text"]:
            try:
                doc = json.loads(text)
            except ValueError:
                doc = {}
            _parsed["text"], _parsed["doc"] = text, doc if isinstance(doc, dict) else {}
        return _parsed["doc"]


def find_named(description, member, name):
    """The first entry of description[member] whose "name" is `name`."""
    for entry in description.get(member, []):
        if entry.get("name") == name:
            return entry
    return None


def _path_holds(folder, path):
    folder = folder.rstrip("/")
    return path == folder or path.startswith(folder + "/") or folder == ""


def volume_of(description, path):
    """The volume whose path holds `path` by whole components, the longest
    one (as the SDK stand-in decides); None when no volume holds it."""
    best = None
    for volume in description.get("volumes", []):
        folder = volume.get("path", "")
        if folder and _path_holds(folder, path):
            if best is None or len(folder) > len(best["path"]):
                best = volume
    return best


class StandIn:
    """One stand-in daemon.

    name:        the daemon's name (records, messages)
    socket:      its socket as an appliance path ("/tmp/...")
    pid_file:    its pid file as an appliance path, or None
    header:      read a 4-byte big-endian word before each request
    modes:       its own misbehaviour: mode name -> (help text,
                 function(reply, conv) -> reply), applied to the reply a
                 normal answer would give
    action_of:   function(conv) -> the request's action text (for records
                 and per-action modes); default: the map's "action"
    read:        function(conv) that reads a request which is not one
                 stream-format value from conv.sock and sets conv.request and
                 conv.raw (conv.error when it is unusable); default: one value

    Handlers are registered with @standin.action("name"): handler(conv,
    description) -> reply value, or None for no reply."""

    def __init__(self, name, socket, pid_file=None, header=False, modes=None,
                 action_of=None, read=None):
        self.name = name
        self.socket = socket
        self.pid_file = pid_file
        self.header = header
        self.own_modes = dict(modes or {})
        self.action_of = action_of or _map_action
        self.read = read
        self.handlers = {}
        self.fallback = None
        self.start_modes = {}
        self.stall_seconds = DEFAULT_STALL_SECONDS

    def action(self, name):
        def register(handler):
            self.handlers[name] = handler
            return handler
        return register

    def unknown_action(self, handler):
        """Registers the answer to an action no handler names."""
        self.fallback = handler
        return handler

    # -- modes -------------------------------------------------------------
    def known_modes(self):
        modes = dict(COMMON_MODES)
        modes.update({k: v[0] for k, v in self.own_modes.items()})
        return modes

    def parse_modes(self, specs):
        """specs: "MODE" (every action) or "ACTION=MODE" (one action, which
        wins over the general one) -> {action or None: mode}. Raises
        ValueError for a mode this daemon does not have."""
        if not isinstance(specs, list) or not all(isinstance(x, str) for x in specs):
            raise ValueError("modes must be a list of strings")
        modes = {}
        for spec in specs:
            action, _, mode = spec.rpartition("=")
            if mode not in self.known_modes():
                raise ValueError("%s has no mode %r (modes: %s)" % (
                    self.name, mode, ", ".join(sorted(self.known_modes()))))
            if mode == "refuse" and action:
                raise ValueError("refuse applies to every connection")
            modes[action or None] = mode
        return modes

    def modes_file(self):
        return system_path("%s/%s.modes" % (MODES_DIR, self.name))

    def _modes_now(self, conv):
        """The modes for this connection: the modes file when there is one
        (a JSON list of specs, read afresh), else the command line's. A
        broken file refuses every connection and says why in the record."""
        try:
            with open(self.modes_file(), encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            return self.start_modes
        except OSError as err:
            conv.notes["mode_error"] = str(err)
            return {None: "refuse"}
        try:
            return self.parse_modes(json.loads(text))
        except ValueError as err:
            conv.notes["mode_error"] = str(err)
            return {None: "refuse"}

    def _refuse(self, conv):
        conv.modes = self._modes_now(conv)
        refused = conv.modes.get(None) == "refuse"
        if refused:
            conv.notes.update({"daemon": self.name, "mode": "refuse"})
        return refused

    # -- one conversation --------------------------------------------------
    def _answer(self, conv):
        if self.read is not None:
            self.read(conv)
        action = None if conv.error else self.action_of(conv)
        mode = conv.modes.get(action, conv.modes.get(None, "normal"))
        conv.notes.update({"daemon": self.name, "action": action, "mode": mode})
        if conv.error:
            raise peer_server.HangUp()
        handler = self.handlers.get(action, self.fallback)
        reply = handler(conv, load_description()) if handler else None
        if mode in self.own_modes and reply is not None:
            reply = self.own_modes[mode][1](reply, conv)
        conv.notes["reply"] = None if reply is None else pstream.to_json(reply)
        if mode == "no-reply":
            conv.notes["reply"] = None
            return None
        if mode == "stall":
            conv.notes["reply"] = None
            peer_server.hold_silently(conv, self.stall_seconds)
            return None
        if mode == "cut-reply" and reply is not None:
            data = pstream.encode(reply)
            return peer_server.RawReply(data[:max(1, len(data) // 2)])
        return reply

    # -- running -----------------------------------------------------------
    def run(self, argv=None):
        parser = argparse.ArgumentParser(
            description="stand-in of %s; modes: %s" % (
                self.name, "; ".join("%s: %s" % kv for kv in sorted(self.known_modes().items()))))
        parser.add_argument("--mode", action="append", default=[],
                            metavar="[ACTION=]MODE",
                            help="misbehave for every action, or for one (a modes "
                                 "file %s/%s.modes under the system root, a JSON list "
                                 "of these, overrides them while it exists)" % (
                                     MODES_DIR, self.name))
        parser.add_argument("--record", default=None,
                            help="JSON-lines record file (default: %s/%s.jsonl "
                                 "under the system root)" % (RECORDS_DIR, self.name))
        parser.add_argument("--socket", default=None,
                            help="socket path (default: %s under the system root)" % self.socket)
        parser.add_argument("--stall-seconds", type=float, default=DEFAULT_STALL_SECONDS)
        parser.add_argument("--count", type=int, default=None,
                            help="exit after this many connections")
        args = parser.parse_args(argv)
        try:
            self.start_modes = self.parse_modes(args.mode)
        except ValueError as err:
            parser.error(str(err))
        self.stall_seconds = args.stall_seconds

        record = args.record or system_path("%s/%s.jsonl" % (RECORDS_DIR, self.name))
        os.makedirs(os.path.dirname(os.path.abspath(record)), exist_ok=True)
        socket_path = args.socket or system_path(self.socket)
        os.makedirs(os.path.dirname(socket_path), exist_ok=True)
        server = peer_server.PeerServer(
            socket_path, self._answer, header=self.header, log=record,
            refuse=self._refuse, read_request=self.read is None)
        pid_path = system_path(self.pid_file) if self.pid_file else None
        try:
            peer_server.serve_until_terminated(
                server, args.count, ready=lambda: _write_pid_file(pid_path))
        finally:
            if pid_path:
                _remove(pid_path)
        return 0


def _map_action(conv):
    request = conv.request
    if isinstance(request, dict):
        action = request.get("action")
        return action if isinstance(action, str) else None
    return None


def _write_pid_file(path):
    if not path:
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temp = "%s.%d.tmp" % (path, os.getpid())
    with open(temp, "w", encoding="ascii") as f:
        f.write("%d\n" % os.getpid())
    os.replace(temp, path)


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def now():
    """Seconds since the epoch, for records' cache times."""
    return int(time.time())
