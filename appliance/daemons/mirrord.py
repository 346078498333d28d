#!/usr/bin/env python3
"""Stand-in of the package's sync server mirrord: its user-database socket.

Socket "/tmp/user_db_handler_sock" (under the system root), no pid file, no
header word. Each connection: one request map with an integer "action", one
reply map {"result": n} (0 done, negative refused):

  0  enable the user "user_name" of UserType "user_type" (0, 2, 3)
  1  enable the shared folder "user_name" (stored as "@" + name, type 1)
  2  disable the user "user_name" (its row and sessions go)
  3  disable the shared folder "user_name" (its row and its view's
     customized rotation count go)
  4  drop the client session "session_id"

Enabling adds the row to the package's user database the way the sync
server does: the account's facts from the appliance description (uid, gid
and the resolved home + "/Tarnwell" for a user; the folder, and attribute 8
for an encryption share, for a shared folder), the next view id from the
'view_id' counter, which rises only when the row is new; an existing name
(any letter case) is left alone. Every change runs in one transaction under
the user database's flock ("/tmp/user-mgr-lock-file"), so it never meets a
statement of ours half-way. The database is "<db-vol>/@tarnwell/@sync/
user-db.sqlite", db-vol from "/var/packages/Tarnwell/etc/db-path.conf", or
--user-db. An unknown account, an unknown action, a request without its
members or a database that cannot be opened answer result -1 (nothing
changed). Only the "normal" mode changes the database.
Run with --help for the misbehaviour modes.
"""

import fcntl
import os
import sqlite3
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin  # noqa: E402

DB_PATH_CONF = "/var/packages/Tarnwell/etc/db-path.conf"
SYNC_ROOT = "/@tarnwell/@sync"
USER_DB = "user-db.sqlite"
LOCK_FILE = "/tmp/user-mgr-lock-file"
# UserType of a shared folder, and the attribute bit of an encryption share.
SHARE_USER_TYPE = 1
ENCRYPTED_SHARE = 8
# The share status bit of an encryption share.
ENCRYPTION_STATUS = 0x2
REFUSED = {"result": -1}
DONE = {"result": 0}
# How long a statement waits for another process's write lock.
BUSY_SECONDS = 10.0

MODES = {
    "refusal": ("answer result -1 and change nothing", lambda reply, conv: dict(REFUSED)),
    "no-result": ("answer a map without \"result\"", lambda reply, conv: {"answer": 0}),
}


def _action_text(conv):
    action = conv.request.get("action") if isinstance(conv.request, dict) else None
    return str(action) if isinstance(action, int) else None


daemon = standin.StandIn("mirrord", "/tmp/user_db_handler_sock", header=False, modes=MODES,
                         action_of=_action_text)
user_db_override = None


def _text(conv, key):
    value = conv.request.get(key)
    return value if isinstance(value, str) and value else None


def _db_volume():
    """db-vol of the package's db-path.conf (key="value" lines)."""
    try:
        with open(standin.system_path(DB_PATH_CONF), encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.strip().partition("=")
                if sep and key.strip() == "db-vol":
                    return value.strip().strip('"')
    except OSError:
        pass
    return None


def user_db_path():
    if user_db_override:
        return user_db_override
    volume = _db_volume()
    return volume + SYNC_ROOT + "/" + USER_DB if volume else None


def _change(conv, statements):
    """Runs `statements` (function(connection)) in one transaction under
    the user database's flock; DONE, or REFUSED when it cannot."""
    if conv.notes.get("mode") != "normal":
        return DONE
    path = user_db_path()
    if not path or not os.path.exists(path):
        conv.notes["db_error"] = "no user database"
        return REFUSED
    lock_path = standin.system_path(LOCK_FILE)
    os.makedirs(os.path.dirname(lock_path), exist_ok=True)
    with open(lock_path, "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        db = None
        try:
            db = sqlite3.connect(path, timeout=BUSY_SECONDS, isolation_level=None)
            db.execute("BEGIN IMMEDIATE")
            statements(db)
            db.execute("COMMIT")
            return DONE
        except sqlite3.Error as err:
            conv.notes["db_error"] = str(err)
            if db is not None and db.in_transaction:
                db.execute("ROLLBACK")
            return REFUSED
        finally:
            if db is not None:
                db.close()
            fcntl.flock(lock, fcntl.LOCK_UN)


def _add_row(name, attribute, uid, gid, user_type, watch_path):
    def statements(db):
        inserted = db.execute(
            "INSERT OR IGNORE INTO user_table (name, attribute, view_id, uid, gid, user_type,"
            " watch_path) VALUES (?, ?, (SELECT value FROM config_table WHERE key = 'view_id'),"
            " ?, ?, ?, ?)", (name, attribute, uid, gid, user_type, watch_path)).rowcount
        if inserted == 1:
            db.execute("UPDATE config_table SET value = value + 1 WHERE key = 'view_id'")
    return statements


@daemon.action("0")
def enable_user(conv, description):
    name = _text(conv, "user_name")
    user_type = conv.request.get("user_type")
    user = standin.find_named(description, "users", name) if name else None
    if not user or not isinstance(user_type, int) or user_type == SHARE_USER_TYPE:
        return REFUSED
    home = user.get("home", "")
    if not home or not os.path.isdir(home):
        conv.notes["db_error"] = "no home folder"
        return REFUSED
    watch_path = os.path.realpath(home) + "/Tarnwell"
    return _change(conv, _add_row(name, 0, user.get("uid", 0), user.get("gid", 100), user_type,
                                  watch_path))


@daemon.action("1")
def enable_share(conv, description):
    name = _text(conv, "user_name")
    share = standin.find_named(description, "shares", name) if name else None
    if not share:
        return REFUSED
    attribute = ENCRYPTED_SHARE if share.get("status", 0) & ENCRYPTION_STATUS else 0
    return _change(conv, _add_row("@" + name, attribute, 0, 0, SHARE_USER_TYPE,
                                  share.get("path", "")))


@daemon.action("2")
def disable_user(conv, description):
    name = _text(conv, "user_name")
    if not name:
        return REFUSED

    def statements(db):
        db.execute("DELETE FROM session_table WHERE uid IN (SELECT id FROM user_table"
                   " WHERE name = ? AND user_type <> ?)", (name, SHARE_USER_TYPE))
        db.execute("DELETE FROM user_table WHERE name = ? AND user_type <> ?",
                   (name, SHARE_USER_TYPE))
    return _change(conv, statements)


@daemon.action("3")
def disable_share(conv, description):
    name = _text(conv, "user_name")
    if not name:
        return REFUSED

    def statements(db):
        db.execute("DELETE FROM customized_rotate_cnt_table WHERE view_id IN (SELECT view_id"
                   " FROM user_table WHERE name = ? AND user_type = ?)",
                   ("@" + name, SHARE_USER_TYPE))
        db.execute("DELETE FROM user_table WHERE name = ? AND user_type = ?",
                   ("@" + name, SHARE_USER_TYPE))
    return _change(conv, statements)


@daemon.action("4")
def drop_session(conv, description):
    session = _text(conv, "session_id")
    if not session:
        return REFUSED
    return _change(conv, lambda db: db.execute("DELETE FROM session_table WHERE sess_id = ?",
                                               (session,)))


@daemon.unknown_action
def unknown(conv, description):
    return REFUSED


def main(argv):
    global user_db_override
    # --user-db PATH is ours; the frame parses the rest.
    rest = []
    args = iter(argv)
    for arg in args:
        if arg == "--user-db":
            user_db_override = next(args, None)
        elif arg.startswith("--user-db="):
            user_db_override = arg.partition("=")[2]
        else:
            rest.append(arg)
    return daemon.run(rest)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
