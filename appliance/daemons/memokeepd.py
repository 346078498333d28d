#!/usr/bin/env python3
"""Stand-in of the package's cache daemon memokeepd.

Socket "/tmp/memokeepd-socket", pid file "/var/run/memokeepd.pid" (both under
the system root). Each connection: the 4-byte word 2, one request map with
"action" (and "name"), one reply map with "ack" (0 done, -1 refused) and the
answer, built from the appliance description:

  get_user              "user": name, uid, gid, type (the account kind),
                        home, expire, cache_time (now)
  get_share             "share": name, path, status, type (the type of the
                        volume that holds the path; 1 when none does)
  list_share_name       "name_list": every share name
  list_domain_name      "name_list": the joined domain, then the trusted
                        domains (empty when not joined)
  get_share_unique_key  "key": an encryption share's default key padded with
                        zero bytes to 64, as lower-case hex
  get_domain_sid        "sid": directory.domain_sid (ack -1 when not joined)
  reload                no reply

Unknown users, shares and actions, and a share without a key, answer ack -1.
Run with --help for the misbehaviour modes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402

# What an encryption share's key file holds; shorter keys are zero-padded.
KEY_BYTES = 64
ANSWER_KEYS = ("user", "share", "name_list", "key", "sid")


def _with(reply, change):
    reply = dict(reply)
    change(reply)
    return reply


def _set_ack(value):
    return lambda reply, conv: _with(reply, lambda r: r.__setitem__("ack", value))


def _drop(keys):
    return lambda reply, conv: {k: v for k, v in reply.items() if k not in keys}


def _change_record_name(reply, conv):
    def change(r):
        for key in ("user", "share"):
            if isinstance(r.get(key), dict):
                r[key] = dict(r[key], name="")
    return _with(reply, change)


def _change_key(change_text):
    def change(reply, conv):
        if isinstance(reply.get("key"), str):
            return dict(reply, key=change_text(reply["key"]))
        return reply
    return change


def _integer_in_list(reply, conv):
    names = reply.get("name_list")
    if not isinstance(names, list):
        return reply
    middle = len(names) // 2
    return dict(reply, name_list=names[:middle] + [7] + names[middle:])


MODES = {
    "ack-minus-one": ("answer with ack -1 (the answer itself stays)", _set_ack(-1)),
    "no-ack": ("leave \"ack\" out of the reply", _drop(("ack",))),
    "no-record": ("leave the answer (user, share, name_list, key, sid) out",
                  _drop(ANSWER_KEYS)),
    "empty-name": ("a user or share record with an empty name", _change_record_name),
    "upper-case-key": ("the key in upper-case hex", _change_key(str.upper)),
    "odd-length-key": ("the key without its last hex digit", _change_key(lambda k: k[:-1])),
    "integer-in-name-list": ("the integer 7 in the middle of name_list", _integer_in_list),
}

daemon = standin.StandIn("memokeepd", "/tmp/memokeepd-socket",
                         pid_file="/var/run/memokeepd.pid", header=True, modes=MODES)

REFUSED = {"ack": -1}


def _name(conv):
    name = conv.request.get("name")
    return name if isinstance(name, str) else None


def user_record(user):
    return {"name": user.get("name", ""), "uid": user.get("uid", 0),
            "gid": user.get("gid", 100), "type": user.get("kind", 1),
            "home": user.get("home", ""), "expire": user.get("expire", 0),
            "cache_time": standin.now()}


def share_record(description, share):
    path = share.get("path", "")
    volume = standin.volume_of(description, path)
    return {"name": share.get("name", ""), "path": path,
            "status": share.get("status", 0),
            "type": volume.get("type", 1) if volume else 1}


def domain_names(description):
    directory = description.get("directory", {})
    if not directory.get("domain_joined", False):
        return []
    return [directory.get("domain_name", "")] + list(directory.get("trusted_domains", []))


@daemon.action("get_user")
def get_user(conv, description):
    user = standin.find_named(description, "users", _name(conv))
    return {"ack": 0, "user": user_record(user)} if user else REFUSED


@daemon.action("get_share")
def get_share(conv, description):
    share = standin.find_named(description, "shares", _name(conv))
    return {"ack": 0, "share": share_record(description, share)} if share else REFUSED


@daemon.action("list_share_name")
def list_share_name(conv, description):
    return {"ack": 0, "name_list": [s.get("name", "") for s in description.get("shares", [])]}


@daemon.action("list_domain_name")
def list_domain_name(conv, description):
    return {"ack": 0, "name_list": domain_names(description)}


@daemon.action("get_share_unique_key")
def get_share_unique_key(conv, description):
    share = standin.find_named(description, "shares", _name(conv))
    key = share.get("default_key", "") if share else ""
    if not key or not share.get("status", 0) & 0x2:
        return REFUSED
    raw = key.encode("utf-8", "surrogateescape")[:KEY_BYTES].ljust(KEY_BYTES, b"\0")
    return {"ack": 0, "key": raw.hex()}


@daemon.action("get_domain_sid")
def get_domain_sid(conv, description):
    directory = description.get("directory", {})
    if not directory.get("domain_joined", False):
        return REFUSED
    return {"ack": 0, "sid": directory.get("domain_sid", "")}


@daemon.action("reload")
def reload(conv, description):
    return None


@daemon.unknown_action
def unknown(conv, description):
    return REFUSED


if __name__ == "__main__":
    sys.exit(daemon.run())
