#!/usr/bin/env python3
"""adminapi end to end under concurrent requests: bursts sent at once
through lighttpd, and the stores judged afterwards with the sqlite3 shell.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import concurrent.futures
import json
import unittest
import urllib.parse

from web_e2e_test import OverHttp

# Bursts per run: the lost updates showed in about one burst in four, and
# each burst is some twenty requests queued behind one lock.
BURSTS = 8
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
            requests = ([("rotate_cnt_set", base + i) for i in range(8)] +
                        [("rotate_cnt_reset", None)] * 8 +
                        [("config_set", base + 50 + i) for i in range(4)])
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(requests)) as pool:
                replies = list(pool.map(self.send, requests))
            for request, (status, _, body) in zip(requests, replies):
                self.assertEqual(status, 200, body)
                self.assertIs(json.loads(body)["success"], True, (request, body))
            default = self.default_count()
            rows = self.rotate_rows()
            self.assertIn(default, range(base + 50, base + 54))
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
