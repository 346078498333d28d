#!/usr/bin/env python3
"""Stand-in of the package's service task.

Socket "/tmp/vesk-service" (under the system root), no pid file. Each
connection: the 4-byte word 2, one request map with "cgi_action", one reply
map, built from the description's "clients":

  enum_client     the clients the caller may see: every client when
                  "is_admin" is 1, else those whose owner is "user" (letter
                  case aside). Sorted by "sort_by" (a member of the reply's
                  elements; any other text keeps description order) in
                  "sort_order" "ASC" or "DESC" (either case; other texts
                  ascend), then the page from "start" of "limit" elements
                  (limit 0: all). Reply "client_enum" (list of maps with
                  client_id, client_session_id, client_ip, client_name,
                  login_time, client_status, client_is_relay 0/1, user) and
                  "total_count" (every visible client).
  reload_profile  "result": 0

An unknown action answers "result" -1.
Run with --help for the misbehaviour modes.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402


def _drop(key):
    return lambda reply, conv: {k: v for k, v in reply.items() if k != key}


MODES = {
    "no-total": ("leave \"total_count\" out of the enum_client reply", _drop("total_count")),
}

daemon = standin.StandIn("vesk_service", "/tmp/vesk-service", header=True, modes=MODES,
                         action_of=lambda conv: _text(conv.request, "cgi_action")
                         if isinstance(conv.request, dict) else None)

SORT_KEYS = ("client_id", "client_session_id", "client_ip", "client_name", "login_time",
             "client_status", "client_is_relay", "user")


def _text(request, key):
    value = request.get(key)
    return value if isinstance(value, str) else ""


def _number(request, key):
    value = request.get(key)
    return value if isinstance(value, int) and value >= 0 else 0


def element(client):
    return {"client_id": client.get("id", ""),
            "client_session_id": client.get("session_id", ""),
            "client_ip": client.get("ip", ""),
            "client_name": client.get("name", ""),
            "login_time": client.get("login_time", ""),
            "client_status": client.get("status", ""),
            "client_is_relay": 1 if client.get("relay", False) else 0,
            "user": client.get("user", "")}


@daemon.action("enum_client")
def enum_client(conv, description):
    request = conv.request
    user = _text(request, "user").lower()
    admin = request.get("is_admin") == 1
    visible = [element(c) for c in description.get("clients", [])
               if admin or c.get("user", "").lower() == user]
    sort_by = _text(request, "sort_by")
    if sort_by in SORT_KEYS:
        visible.sort(key=lambda e: e[sort_by],
                     reverse=_text(request, "sort_order").upper() == "DESC")
    start = _number(request, "start")
    limit = _number(request, "limit")
    page = visible[start:start + limit] if limit else visible[start:]
    return {"client_enum": page, "total_count": len(visible)}


@daemon.action("reload_profile")
def reload_profile(conv, description):
    return {"result": 0}


@daemon.unknown_action
def unknown(conv, description):
    return {"result": -1}


if __name__ == "__main__":
    sys.exit(daemon.run())
