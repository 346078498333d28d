#!/usr/bin/env python3
"""adminapi end to end under concurrent requests: bursts sent at once
through lighttpd, and the stores judged afterwards with the sqlite3 shell.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import concurrent.futures
import contextlib
import fcntl
import json
import os
import subprocess
import sys
import time
import unittest
import urllib.parse

from web_e2e_test import OverHttp

# Bursts per run. Each burst starts together (see held_user_database), so
# without the settings lock most bursts mix their steps.
BURSTS = 3
# The kind of request sent first in each burst, so that each kind is once
# the one holding the settings lock while the others queue.
FIRST_KINDS = ("rotate_cnt_set", "rotate_cnt_reset", "config_set")
# How long a burst may take to queue up behind the held lock: a bound for a
# broken build, not a timing claim (the burst is released either way).
QUEUE_SECONDS = 60
# The synced shared folder "docs" and its view; the homes are views 1 and 2.
SHARE, SHARE_VIEW = "docs", 3
HOME_VIEWS = (1, 2)


class RotationCountsOverHttp(OverHttp, unittest.TestCase):
    """Rotation counts set and reset for one shared folder while the default
    changes: afterwards every view runs with its row's count or, without a
    row, the default."""

    def default_count(self):
        return int(self.sql("syncfolder-db.sqlite",
                            "SELECT value FROM config WHERE key = 'default_rotate_cnt'")[0][0])

    def view_count(self, view):
        return int(self.sql("view/%d/view-db.sqlite" % view,
                            "SELECT value FROM view_info WHERE key = 'rotate_cnt'")[0][0])

    def cgi_processes(self):
        """{pid: start} of the live CGI processes of this test's web server
        (its children)."""
        found = {}
        server = self.server.proc.pid
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rpartition(")")[2].split()
            except OSError:  # ended meanwhile
                continue
            # Fields 3 and 4 (state, parent) and 22 (start) of the stat line.
            if int(fields[1]) == server and fields[0] != "Z":
                found[int(entry)] = fields[19]
        return found

    def waiting_on(self, paths, earlier):
        """How many flock requests of this burst's processes (CGI processes
        of this server, none of `earlier`) wait on each of the files
        `paths` (/proc/locks), in their order. Any other waiter (a process
        of an earlier burst, a stand-in, the test's own) does not count."""
        files = []
        for path in paths:
            st = os.stat(path)
            files.append("%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino))
        burst = {pid for pid, start in self.cgi_processes().items() if earlier.get(pid) != start}
        with open("/proc/locks") as f:
            waiting = [line.split()[-3] for line in f
                       if "->" in line and int(line.split()[-4]) in burst]
        return [waiting.count(name) for name in files]

    def outside_waiter(self, path):
        """A process that is no request waiting on the flock of `path`
        (as a stand-in or a process of an earlier burst may), queued before
        this returns; it takes the lock and ends once the lock is free."""
        waiter = subprocess.Popen([sys.executable, "-c",
                                   "import fcntl, sys; fcntl.flock(open(sys.argv[1]), fcntl.LOCK_EX)",
                                   path])
        self.addCleanup(waiter.wait)
        self.addCleanup(waiter.kill)
        deadline = time.monotonic() + QUEUE_SECONDS
        while time.monotonic() < deadline:
            with open("/proc/locks") as f:
                if any("->" in line and int(line.split()[-4]) == waiter.pid for line in f):
                    break
            time.sleep(0.05)
        return waiter

    @contextlib.contextmanager
    def held_user_database(self, requests):
        """Holds the user database's lock while `requests` are sent: the
        first alone, until it waits inside its action, then the others.
        Once each is queued behind the user database or behind the settings
        lock, lets them all go at once, so their steps meet as closely as
        they can. Yields the replies and how many of this burst's requests
        waited on [the user database, the settings lock] once the whole
        burst was queued (an outside process waits on the user database
        too, and does not count); fails, after releasing the burst, when it
        never was."""
        lock_files = [os.path.join(self.root, "tmp", name)
                      for name in ("user-mgr-lock-file", "tarnwell-config-lock")]
        for path in lock_files:
            os.close(os.open(path, os.O_RDWR | os.O_CREAT, 0o600))
        # Processes of the previous burst may still be ending: they are not
        # this burst's.
        deadline = time.monotonic() + QUEUE_SECONDS
        while self.cgi_processes() and time.monotonic() < deadline:
            time.sleep(0.05)
        earlier = self.cgi_processes()

        def queue_up(count, deadline):
            queued = self.waiting_on(lock_files, earlier)
            while sum(queued) < count and time.monotonic() < deadline:
                time.sleep(0.05)
                queued = self.waiting_on(lock_files, earlier)
            return queued

        with open(lock_files[0], "r+") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            self.outside_waiter(lock_files[0])
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(requests)) as pool:
                deadline = time.monotonic() + QUEUE_SECONDS
                futures = [pool.submit(self.send, requests[0])]
                queued = queue_up(1, deadline)
                if sum(queued) == 1:
                    futures += [pool.submit(self.send, request) for request in requests[1:]]
                    queued = queue_up(len(requests), deadline)
                fcntl.flock(held, fcntl.LOCK_UN)
                replies = [future.result() for future in futures]
        if sum(queued) < len(requests):
            self.fail("the burst never fully queued: %d of %d requests waited on the locks after %d s "
                      "(user database %d, settings lock %d); nothing was proven"
                      % (sum(queued), len(requests), QUEUE_SECONDS, queued[0], queued[1]))
        yield replies, queued

    def send(self, request):
        kind, value = request
        if kind == "config_set":
            return self.curl("", data=urllib.parse.urlencode(
                {"action": "config_set", "version_values": value}), max_seconds=300)
        body = {"action": kind, "share_names": [SHARE]}
        if kind == "rotate_cnt_set":
            body["rotate_cnt"] = value
        return self.curl("", json_body=body, max_seconds=300)

    def test_bursts_of_set_reset_and_default_leave_every_view_consistent(self):
        for burst in range(BURSTS):
            base = 100 * (burst + 1)
            requests = ([("rotate_cnt_set", base + i) for i in range(5)] +
                        [("rotate_cnt_reset", None)] * 5 +
                        [("config_set", base + 50 + i) for i in range(2)])
            # Each kind in turn goes first and is held inside its action.
            first = next(r for r in requests if r[0] == FIRST_KINDS[burst % len(FIRST_KINDS)])
            requests.remove(first)
            requests.insert(0, first)
            with self.held_user_database(requests) as (replies, queued):
                pass
            # The settings lock is held from a request's first read to its
            # last write: while the first one waits inside on the user
            # database, every other one waits on the settings lock.
            self.assertEqual(queued, [1, len(requests) - 1],
                             "burst %d, %s first: requests waiting on [user database, settings lock]"
                             % (burst, first[0]))
            for request, (status, _, body) in zip(requests, replies):
                self.assertEqual(status, 200, body)
                self.assertIs(json.loads(body)["success"], True, (request, body))
            default = self.default_count()
            rows = self.rotate_rows()
            self.assertIn(default, range(base + 50, base + 52))
            self.assertEqual(set(rows) - {SHARE_VIEW}, set(), rows)
            expected = {SHARE_VIEW: rows.get(SHARE_VIEW, default)}
            expected.update((view, default) for view in HOME_VIEWS)
            self.assertEqual({view: self.view_count(view) for view in expected}, expected,
                             "burst %d, rows %s, default %d" % (burst, rows, default))

    def test_counts_below_one_are_refused_over_http(self):
        self.assertTrue(self.json_reply("", json_body={
            "action": "rotate_cnt_set", "rotate_cnt": 3, "share_names": [SHARE]})["success"])
        audit_before = self.sql("log-db.sqlite", "SELECT count(*) FROM log WHERE type = 7")
        for count in (0, -3):
            with self.subTest(count=count):
                reply = self.json_reply("", json_body={
                    "action": "rotate_cnt_set", "rotate_cnt": count, "share_names": ["homes", SHARE]})
                self.assertEqual(reply, {"success": False, "errinfo": {
                    "sec": "warning", "key": "err_sys", "msg": "rotate_cnt out of range"}})
        self.assertEqual(self.rotate_rows(), {SHARE_VIEW: 3})
        self.assertEqual(self.view_count(SHARE_VIEW), 3)
        self.assertEqual(self.sql("log-db.sqlite", "SELECT count(*) FROM log WHERE type = 7"), audit_before)


if __name__ == "__main__":
    unittest.main()
