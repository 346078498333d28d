#!/usr/bin/env python3
"""adminapi run directly as a CGI program on the sample appliance, with a
request body on standard input. lighttpd buffers whole bodies before it
starts a CGI program, so a body shorter than its CONTENT_LENGTH only comes
this way (another web server, or a client that hangs up mid-body).

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import json
import os
import subprocess
import unittest

from web_e2e_test import ADMINAPI, OverHttp

CGI_NAMES = ("REQUEST_METHOD", "QUERY_STRING", "CONTENT_TYPE", "CONTENT_LENGTH", "REMOTE_USER",
             "AUTH_TYPE", "HTTP_HOST", "HTTP_ORIGIN", "HTTP_USER_AGENT")


class CgiBodyRunDirectly(OverHttp, unittest.TestCase):

    def run_cgi(self, body, length, user="admin",
                content_type="application/x-www-form-urlencoded"):
        """Status line (or "" for none), header text and body of one run."""
        env = {k: v for k, v in os.environ.items() if k not in CGI_NAMES}
        env.update(TARNWELL_ROOT=self.root, GATEWAY_INTERFACE="CGI/1.1", REQUEST_METHOD="POST",
                   QUERY_STRING="", CONTENT_TYPE=content_type, CONTENT_LENGTH=str(length),
                   REMOTE_USER=user, AUTH_TYPE="Basic", HTTP_HOST="127.0.0.1")
        done = subprocess.run([ADMINAPI], input=body, env=env, capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        for marker in (b"AddressSanitizer", b"LeakSanitizer", b"runtime error:"):
            self.assertNotIn(marker, done.stderr)
        head, _, reply = done.stdout.partition(b"\r\n\r\n")
        status = next((line for line in head.decode().split("\r\n") if line.startswith("Status:")), "")
        return status, head.decode(), reply

    def deletion_rules(self):
        return dict(self.sql("log-db.sqlite", "SELECT key, value FROM log_config"))

    def audit_count(self):
        return int(self.sql("log-db.sqlite", "SELECT count(*) FROM log")[0][0])

    def test_cut_config_set_body_changes_nothing(self):
        whole = b"action=config_set&use_del_by_cnt=true&del_cnt=5000"
        rules, entries = self.deletion_rules(), self.audit_count()
        for cut in (whole[:-3], whole[:10], b""):
            with self.subTest(cut=cut):
                status, _, reply = self.run_cgi(cut, len(whole))
                self.assertTrue(status.startswith("Status: 400 "), status)
                self.assertEqual(reply, b"Bad Request\n")
                self.assertEqual(self.deletion_rules(), rules)
                self.assertEqual(self.audit_count(), entries)

        # The whole body, run the same way, is taken.
        status, head, reply = self.run_cgi(whole, len(whole))
        self.assertEqual(status, "", head)
        self.assertIs(json.loads(reply)["success"], True, reply)
        self.assertEqual((self.deletion_rules()["del_cnt_enabled"], self.deletion_rules()["del_cnt"]),
                         ("1", "5000"))

    def test_cut_json_body_runs_no_action(self):
        whole = json.dumps({"action": "rotate_cnt_set", "rotate_cnt": 7, "share_names": ["docs"]}).encode()
        counts = self.rotate_rows()
        status, _, reply = self.run_cgi(whole[:-2], len(whole), content_type="application/json")
        self.assertTrue(status.startswith("Status: 400 "), status)
        self.assertEqual(reply, b"Bad Request\n")
        self.assertEqual(self.rotate_rows(), counts)


if __name__ == "__main__":
    unittest.main()
