#!/usr/bin/env python3
"""adminapi end to end: behind lighttpd (mod_auth + mod_cgi) on 127.0.0.1,
on a scratch system root seeded by tarnwell-seed, spoken to with curl, and
checked in the stores with the sqlite3 shell.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import base64
import concurrent.futures
import contextlib
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

BUILD = os.environ.get("TW_BUILD_DIR", ".")
SOURCE = os.environ.get("TW_SOURCE_DIR", "..")
sys.path.insert(0, os.path.join(SOURCE, "appliance", "web"))
import sample_root  # noqa: E402
import tw_web  # noqa: E402

ADMINAPI = os.path.join(BUILD, "adminapi", "adminapi")
SEED = os.path.join(BUILD, "appliance", "seed", "tarnwell-seed")
SWEEPD = os.path.join(BUILD, "sweepd", "sweepd")
PASSWORDS = {"admin": "admin-pw", "alice": "alice-pw", "old": "old-pw", "bob": "bob-pw",
             "dana": "dana-pw"}
# Bound on the wait for a held restore to reach its first item (a loaded machine).
FIRST_ITEM_SECONDS = 300
# Between looks at the progress file: far below the time a restore takes.
POLL_SECONDS = 0.001


class OverHttp:
    """A sample appliance behind lighttpd for one test class (mixed into a
    unittest.TestCase), and the helpers every test uses."""
    TREES = False
    # The home user with the appliance's layout (sample_root.add_home_user).
    HOME_USER = False

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="tw-web-")
        cls.sync_root = sample_root.build(cls.root, SEED, trees=cls.TREES, sweepd=SWEEPD,
                                          home_user=cls.HOME_USER)
        cls.server = tw_web.WebServer(cls.root, ADMINAPI, PASSWORDS)
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        if not os.environ.get("TW_KEEP_SCRATCH"):
            shutil.rmtree(cls.root, ignore_errors=True)

    # -- helpers -------------------------------------------------------------
    def curl(self, query="", user="admin", data=None, json_body=None, headers=(),
             password=None, max_seconds=30):
        """Status code, header text and body of one request."""
        cmd = ["curl", "-sS", "--max-time", str(max_seconds), "-D", "-", "-o", "-"]
        if user:
            cmd += ["-u", "%s:%s" % (user, password or PASSWORDS[user])]
        for h in headers:
            cmd += ["-H", h]
        if json_body is not None:
            body = json_body if isinstance(json_body, (str, bytes)) else json.dumps(json_body)
            cmd += ["-H", "Content-Type: application/json", "--data-binary", "@-"]
            data = body
        elif data is not None:
            cmd += ["--data-binary", "@-", "-H",
                    "Content-Type: application/x-www-form-urlencoded"]
        cmd.append(self.server.url(query))
        stdin = data.encode() if isinstance(data, str) else data
        out = subprocess.run(cmd, input=stdin, capture_output=True, check=True).stdout
        head, _, body = out.partition(b"\r\n\r\n")
        # curl shows "100 Continue" blocks first for large bodies.
        while head.startswith(b"HTTP/1.1 100"):
            head, _, body = body.partition(b"\r\n\r\n")
        status = int(head.split(b" ")[1])
        return status, head.decode(), body

    def json_reply(self, *args, **kwargs):
        status, head, body = self.curl(*args, **kwargs)
        self.assertEqual(status, 200, body)
        self.assertIn('Content-Type: text/plain; charset="UTF-8"', head)
        return json.loads(body)

    def assertError(self, reply, key, line=None):
        self.assertIs(reply["success"], False, reply)
        self.assertEqual(reply["errinfo"]["sec"], "warning")
        self.assertEqual(reply["errinfo"]["key"], key)
        if line is None:
            self.assertNotIn("line", reply["errinfo"])
        else:
            self.assertEqual(reply["errinfo"]["line"], line)

    def sql(self, db, query):
        out = subprocess.run(["sqlite3", "-readonly", os.path.join(self.sync_root, db), query],
                             capture_output=True, check=True, text=True).stdout
        return [line.split("|") for line in out.splitlines()]

    def rotate_rows(self):
        return dict((int(v), int(c)) for v, c in self.sql(
            "user-db.sqlite", "SELECT view_id, rotate_cnt FROM customized_rotate_cnt_table"))

    # -- appliance files, stand-ins and programs ------------------------------
    def write_file(self, path, text):
        """Writes an appliance file under the root; removed after the test."""
        full = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
        self.addCleanup(lambda: os.path.exists(full) and os.remove(full))

    @contextlib.contextmanager
    def changed_description(self, **members):
        """The sample appliance's description with `members` set; put back on leaving."""
        path = os.path.join(self.root, "etc", "tw-appliance", "appliance.json")
        with open(path) as f:
            before = f.read()
        description = json.loads(before)
        description.update(members)
        with open(path, "w") as f:
            json.dump(description, f)
        try:
            yield
        finally:
            with open(path, "w") as f:
                f.write(before)

    def set_description(self, **members):
        """Sets description members; the description is put back after the test."""
        self.enterContext(self.changed_description(**members))

    def program_runs(self):
        path = os.path.join(self.root, "var", "log", "tw-standins", "programs.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    _records = []

    @contextlib.contextmanager
    def daemon(self, script, *args):
        """A stand-in daemon (or peer_server.py) of appliance/daemons under the
        root; yields a reader of its JSON-lines record."""
        record = os.path.join(self.root, "tmp", "%s-%d.jsonl" % (script, len(self._records)))
        self._records.append(record)
        if os.path.exists(record):
            os.remove(record)
        flag = "--log" if script == "peer_server.py" else "--record"
        cmd = [sys.executable, os.path.join(SOURCE, "appliance", "daemons", script),
               flag, record] + list(args)
        peer = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, TARNWELL_ROOT=self.root))
        try:
            self.assertEqual(peer.stdout.readline(), "READY\n")

            def records():
                if not os.path.exists(record):
                    return []
                with open(record) as f:
                    return [json.loads(line) for line in f]
            yield records
        finally:
            peer.terminate()
            peer.wait()
            peer.stdout.close()

    # -- helpers the action tests share (here and in the other web test files)
    def set_enable_status(self, status):
        self.write_file("/var/packages/Tarnwell/enabled", "")
        self.write_file("/var/packages/Tarnwell/etc/enable_status", 'status="%s"\n' % status)

    def daemon_pid(self, name):
        """The pid a daemon's pid file names, or None."""
        try:
            with open(os.path.join(self.root, "var", "run", name + ".pid")) as f:
                return int(f.read())
        except FileNotFoundError:
            return None

    def alive(self, pid):
        """The process runs (a zombie waiting for its reaper has ended)."""
        try:
            with open("/proc/%d/stat" % pid) as f:
                return f.read().rpartition(")")[2].split()[0] != "Z"
        except FileNotFoundError:
            return False

    def resume(self, user="admin"):
        # A daemon deaf to SIGTERM holds the stop for ten seconds.
        return self.json_reply("", user=user, data="action=freeze_resume", max_seconds=120)

    def stop_package_daemons(self):
        """SIGTERM to what the pid files name, SIGKILL to what outlives it."""
        pids = [self.daemon_pid(name) for name in sample_root.PACKAGE_DAEMONS]
        pids = [pid for pid in pids if pid and self.alive(pid)]
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for pid in pids:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, sig)
            for _ in range(50):
                if not any(self.alive(pid) for pid in pids):
                    break
                time.sleep(0.1)
        for name in sample_root.PACKAGE_DAEMONS:
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(self.root, "var", "run", name + ".pid"))

    def seed(self, scenario):
        """Adds a tarnwell-seed scenario to the stores; the node ids it gave
        out, {"<view id>": {"<node path>": id}}."""
        path = os.path.join(self.root, "tmp", "e2e-scenario.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        out = subprocess.run([SEED, "--ids", path, self.sync_root], capture_output=True, check=True,
                             text=True, env=dict(os.environ, TARNWELL_ROOT=self.root)).stdout
        return json.loads(out)

    def seed_docs_file(self, name, sync_id):
        """The file `name` of the shared folder docs (root's, 0644), stored
        as "old readme" (sync_id) and "new readme" (sync_id + 1), on disk
        the newer: its path and the node that restores the older."""
        versions = [{"sync_id": sync_id, "content": "old readme\n"},
                    {"sync_id": sync_id + 1, "content": "new readme\n"}]
        self.seed({"views": [{"view_id": 3, "nodes": [{"path": "/" + name, "mode": "0x644",
                                                       "versions": versions}]}]})
        path = os.path.join(self.root, "volume1", "docs", name)
        with open(path, "w") as f:
            f.write("new readme\n")
        self.addCleanup(os.remove, path)
        return path, {"path": "/" + name, "sync_id": str(sync_id), "name": name}

    def home_path(self, *parts):
        return os.path.join(self.root, "volume1", "homes", "alice", *parts)

    def with_cache_daemon(self):
        """The cache daemon's stand-in until the test ends: it tells the node
        access checks who the caller is."""
        self.enterContext(self.daemon("memokeepd.py"))

    def restore(self, node, user="alice", target="alice", max_seconds=30):
        return self.json_reply("", user=user, max_seconds=max_seconds,
                               json_body={"action": "restore_node", "target": target, "nodes": [node]})

    @contextlib.contextmanager
    def held_restore(self, node, name, user="alice", target="alice"):
        """Starts `user`'s restore of `node` as `name` and, once it has
        rebuilt its first item, holds it at its next progress write (so
        before its move): the body of the with runs while the restore
        waits for the progress file's lock. Yields the future of its reply.
        The node must be a folder of several items."""
        path = os.path.join(self.root, "tmp", "pelq_restore_progress")
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = pool.submit(self.restore, dict(node, name=name), user=user, target=target,
                                  max_seconds=600)
            deadline = time.monotonic() + FIRST_ITEM_SECONDS
            while True:
                self.assertFalse(running.done(), running.done() and running.result())  # ended unseen
                self.assertLess(time.monotonic(), deadline)
                try:
                    held = open(path)
                except FileNotFoundError:
                    time.sleep(POLL_SECONDS)
                    continue
                fcntl.flock(held, fcntl.LOCK_EX)
                record = {k.strip(): int(v) for k, sep, v in (line.partition("=") for line in held) if sep}
                if record.get("total", 0) > 0 and 1 <= record["current"] < record["total"]:
                    break
                held.close()
                time.sleep(POLL_SECONDS)
            while not self.waits_for_lock(held) and not running.done():
                self.assertLess(time.monotonic(), deadline)
                time.sleep(POLL_SECONDS)
            try:
                yield running
            finally:
                held.close()
            running.result()

    @staticmethod
    def flock_pid(st, waiting=False):
        """The pid of a process that holds (with waiting: waits for; a
        blocked request shows as "->" in /proc/locks) a flock of the file
        whose os.stat is st, or None."""
        inode = "%02x:%02x:%d" % (os.major(st.st_dev), os.minor(st.st_dev), st.st_ino)
        with open("/proc/locks") as f:
            for line in f:
                fields = line.split()
                if fields[-3] == inode and ("->" in fields) == waiting:
                    return int(fields[-4])
        return None

    def waits_for_lock(self, held):
        """Some process waits for the flock of the open file `held`."""
        return self.flock_pid(os.fstat(held.fileno()), waiting=True) is not None

    def restore_pid(self):
        """The pid of the running restore: the holder of the restore lock."""
        return self.flock_pid(os.stat(os.path.join(self.root, "var", "run", "tarnwell-restore.lock")))

    def assertSameBytes(self, path, data):
        """cmp judges the file at path against the bytes data."""
        want = os.path.join(self.root, "tmp", "e2e-want")
        with open(want, "wb") as f:
            f.write(data)
        self.assertEqual(subprocess.run(["cmp", want, path]).returncode, 0, path)

    def owner_and_mode(self, path):
        return subprocess.run(["stat", "-c", "%u %a", path], capture_output=True, text=True,
                              check=True).stdout.strip()

    def assertNoRestoreLeftovers(self):
        self.assertEqual(os.listdir(self.home_path("@xadir", "@tmp")), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "pelq_restore_progress")))

    def unpack_zip(self, saved):
        """A downloaded zip checked by unzip -t and unpacked: its folder and
        the sorted relative paths of everything in it."""
        self.assertEqual(subprocess.run(["unzip", "-tq", saved], capture_output=True).returncode, 0)
        unpacked = saved + "-unzipped"
        shutil.rmtree(unpacked, ignore_errors=True)
        subprocess.run(["unzip", "-q", saved, "-d", unpacked], check=True)
        return unpacked, sorted(os.path.relpath(os.path.join(d, n), unpacked)
                                for d, dirs, names in os.walk(unpacked) for n in dirs + names)

    def download(self, nodes, user="alice", max_seconds=30, target=None, **members):
        """The file "download_nodes" of nodes of target (user's own when
        None) answers, saved."""
        info = dict(members, target=target or user, nodes=nodes)
        query = "action=download_nodes&nodeinfo=" + urllib.parse.quote(json.dumps(info))
        status, _, body = self.curl(query, user=user, max_seconds=max_seconds)
        self.assertEqual(status, 200, body[:200])
        path = os.path.join(self.root, "tmp", "download-" + user)
        with open(path, "wb") as f:
            f.write(body)
        return path

    # -- the web server's log ------------------------------------------------
    def test_zz_no_sanitizer_reports(self):
        log = ""
        for path in (self.server.error_log, self.server.cgi_log):
            if os.path.exists(path):
                with open(path, errors="replace") as f:
                    log += f.read()
        for marker in ("AddressSanitizer", "LeakSanitizer", "runtime error:"):
            self.assertNotIn(marker, log)



class AdminApiOverHttp(OverHttp, unittest.TestCase):
    # -- login and refusals --------------------------------------------------
    def test_login_is_required(self):
        status, head, _ = self.curl("action=privilege_enum", user=None)
        self.assertEqual(status, 401)
        status, _, _ = self.curl("action=privilege_enum", user="admin", password="wrong")
        self.assertEqual(status, 401)

    def test_expired_user_and_cross_site_request_are_refused(self):
        status, _, body = self.curl("action=x", user="old")
        self.assertEqual(status, 403)
        status, _, body = self.curl(
            "", json_body={"action": "rotate_cnt_set", "rotate_cnt": 1, "share_names": ["docs"]},
            headers=["Origin: http://evil.example"])
        self.assertEqual(status, 403)
        self.assertNotIn(b"success", body)
        # The same request from the page's own origin goes through to the action.
        port = self.server.port
        reply = self.json_reply("", user="alice", json_body={"action": "rotate_cnt_set"},
                                headers=["Origin: http://127.0.0.1:%d" % port])
        self.assertError(reply, "err_admin_only")

    def test_unknown_missing_and_unbuilt_actions(self):
        cases = [
            ("action=no_such_action", None, 4619),
            ("", None, 4619),
            ("action=PRIVILEGE_ENUM", None, 4619),
            ("action=rotate_cnt_set", None, 4619),   # a JSON action asked as a form
            ("", {"rotate": 1}, 4678),
            ("", {"action": "ROTATE_CNT_SET"}, 4678),
            ("", {"action": 7}, 4678),
            ("", {"action": ["rotate_cnt_set"]}, 4678),
            ("", "[1, 2]", 4678),
            ("", "{\"action\": \"rotate_cnt_set\"", 4678),   # malformed
        ]
        for query, body, line in cases:
            with self.subTest(query=query, body=body):
                reply = self.json_reply(query, json_body=body)
                self.assertError(reply, "err_sys", line)
                self.assertEqual(set(reply), {"success", "errinfo"})

    def test_form_fields_from_a_posted_body(self):
        reply = self.json_reply("", data="action=no_such_action")
        self.assertError(reply, "err_sys", 4619)

    def test_oversized_body_is_refused_before_any_action(self):
        big = json.dumps({"action": "rotate_cnt_set", "rotate_cnt": 9,
                          "share_names": ["docs"], "pad": "x" * (1024 * 1024)})
        status, _, _ = self.curl("", json_body=big)
        self.assertEqual(status, 413)
        self.assertNotEqual(self.rotate_rows().get(3), 9)

    def test_repository_move_refuses_every_action(self):
        marker = os.path.join(self.root, "tmp", "sf_repo_mv")
        open(marker, "w").close()
        try:
            for query, body in (("action=user_check", None), ("action=nothing", None),
                                ("", {"action": "rotate_cnt_set", "rotate_cnt": 3,
                                      "share_names": ["docs"]})):
                with self.subTest(query=query):
                    reply = self.json_reply(query, json_body=body)
                    self.assertError(reply, "error_repomove", 4718)
        finally:
            os.remove(marker)
        self.assertNotEqual(self.rotate_rows().get(3), 3)

    # -- rotation counts -----------------------------------------------------
    def audit_entries(self):
        return self.sql("log-db.sqlite", "SELECT type, username, uid, s_args, p_args FROM log "
                        "WHERE type = 7 ORDER BY id")

    def test_rotation_counts_set_and_reset(self):
        before = len(self.audit_entries())
        reply = self.json_reply("", json_body={"action": "rotate_cnt_set", "rotate_cnt": 5,
                                               "share_names": ["homes", "docs", "surveillance"]})
        self.assertEqual(reply, {"success": True})
        rows = self.rotate_rows()
        self.assertEqual(rows.get(0), 5)
        self.assertEqual(rows.get(3), 5)
        entries = self.audit_entries()[before:]
        self.assertEqual(len(entries), 2, entries)
        self.assertTrue(all(e[1] == "admin" and e[2] == "1024" for e in entries), entries)

        reply = self.json_reply("", json_body={"action": "rotate_cnt_reset",
                                               "share_names": ["homes", "docs"]})
        self.assertEqual(reply, {"success": True})
        rows = self.rotate_rows()
        self.assertNotIn(0, rows)
        self.assertNotIn(3, rows)
        self.assertEqual(len(self.audit_entries()) - before, 4)

    def test_rotation_count_with_a_failed_folder_is_an_error(self):
        reply = self.json_reply("", json_body={"action": "rotate_cnt_set", "rotate_cnt": 7,
                                               "share_names": ["media", "docs"]})
        self.assertError(reply, "err_sys")
        self.assertEqual(self.rotate_rows().get(3), 7)  # docs was still set

    def test_rotation_counts_are_for_administrators(self):
        before = self.rotate_rows()
        for action in ("rotate_cnt_set", "rotate_cnt_reset"):
            reply = self.json_reply("", user="alice", json_body={
                "action": action, "rotate_cnt": 2, "share_names": ["homes"]})
            self.assertError(reply, "err_admin_only")
        self.assertEqual(self.rotate_rows(), before)

    def test_wrong_member_types_end_in_an_orderly_reply(self):
        for body in ({"action": "rotate_cnt_set", "rotate_cnt": "5", "share_names": ["docs"]},
                     {"action": "rotate_cnt_set", "rotate_cnt": 5, "share_names": "docs"},
                     {"action": "rotate_cnt_set", "rotate_cnt": 5, "share_names": [1]},
                     {"action": "rotate_cnt_reset", "share_names": {"a": 1}}):
            with self.subTest(body=body):
                self.assertError(self.json_reply("", json_body=body), "err_sys")

    # -- downloads and state-changing actions ----------------------------------
    def unzip_entries(self, data):
        """The entry names of a zip that `unzip -t` accepts."""
        path = os.path.join(self.root, "download.zip")
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["unzip", "-tq", path], check=True, capture_output=True)
        return path, subprocess.run(["unzip", "-Z1", path], check=True, capture_output=True,
                                    text=True).stdout.split()

    def test_diagnose_pack_is_a_zip_of_the_logs_and_stores(self):
        status, head, body = self.curl("action=diagnose",
                                       headers=["User-Agent: Mozilla/5.0 Firefox/120.0"])
        self.assertEqual(status, 200, head)
        self.assertIn('Content-Disposition: attachment; filename="debug.dat" \r\n', head)
        self.assertIn("Content-Type: application/octet-stream", head)
        path, entries = self.unzip_entries(body)
        for entry in ("var/log/messages", "var/log/pelq/client.log", "var/log/pelq/client.log_0",
                      "volume1/@tarnwell/@sync/user-db.sqlite",
                      "volume1/@tarnwell/@sync/view/2/view-db.sqlite"):
            self.assertIn(entry, entries)
        # The pack holds the files themselves, not links.
        out = os.path.join(self.root, "unpacked")
        subprocess.run(["unzip", "-qo", path, "var/log/messages", "-d", out], check=True)
        subprocess.run(["cmp", os.path.join(out, "var/log/messages"),
                        os.path.join(self.root, "var/log/messages")], check=True)
        self.assertEqual(os.listdir(os.path.join(self.root, "volume1", "@tmp")), [])

    def test_diagnose_for_a_user_writes_nothing(self):
        status, _, body = self.curl("action=diagnose", user="alice")
        self.assertEqual(status, 204)
        self.assertEqual(body, b"")

    def test_state_changing_form_actions_only_as_post(self):
        for action in ("freeze_resume", "vesksrv_save", "log_delete"):
            with self.subTest(action=action):
                status, head, body = self.curl("action=" + action)
                self.assertEqual(status, 405)
                self.assertIn("Allow: POST", head)
                reply = json.loads(body)
                self.assertIs(reply["success"], False)
                self.assertEqual(reply["errinfo"]["key"], "err_sys")

    # -- service state and relay -----------------------------------------------
    def set_relay(self, enable, running=True, status="connected", alias_state="error_inused"):
        self.write_file("/usr/qova/etc/bridgerd/bridgerd.conf",
                        'enable="%s"\nalias_enable="yes"\nalias_name="home"\n'
                        % ("yes" if enable else "no"))
        self.set_description(relay={"running": running, "id": "tw-0001", "status": status,
                                    "detail": "since 10:00",
                                    "aliases": [{"name": "home", "state": alias_state,
                                                 "detail": ""}]})

    def test_user_check(self):
        for user in ("admin", "alice"):
            self.assertError(self.json_reply("action=user_check", user=user),
                             "err_nq_service_disabled")
        self.set_enable_status("done")
        for user in ("admin", "alice"):
            self.assertEqual(self.json_reply("action=user_check", user=user), {"success": True})
        self.write_file("/tmp/pelq_diskfull_freeze_2", "2\n")
        self.assertEqual(self.json_reply("action=user_check"),
                         {"success": False, "errinfo": {"sec": "pelq", "key": "diskfull_desc"}})

    def test_relay_information(self):
        relay_off = {"vsrv_enable": True, "vsrv_id": "", "vsrv_ddns": "relay.example.com",
                     "vsrv_status": "--", "vsrv_alias_name": "", "vsrv_alias_err": ""}
        self.assertEqual(self.json_reply("action=vesksrv_load"),
                         {"success": True, "items": relay_off})
        self.set_relay(enable=True)
        reply = self.json_reply("action=vesksrv_load", user="alice")
        self.assertEqual(reply["items"], dict(relay_off, vsrv_id="tw-0001",
                                              vsrv_status="connected since 10:00",
                                              vsrv_alias_name="home"))
        self.set_relay(enable=True, running=False)
        for action in ("vesksrv_load", "tarnwl_load"):
            with self.subTest(action=action):
                self.assertError(self.json_reply("action=" + action), "err_sys")

    def test_relay_save_answers_nothing(self):
        status, _, body = self.curl("", data="action=vesksrv_save")
        self.assertEqual(status, 204)
        self.assertEqual(body, b"")

    def test_package_status_with_the_frozen_volumes(self):
        items = self.json_reply("action=tarnwl_load", user="alice")["items"]
        self.assertEqual(items["enable_status"], "disabled")
        self.assertNotIn("pelq_freeze", items)
        self.set_enable_status("done")
        items = self.json_reply("action=tarnwl_load")["items"]
        self.assertEqual((items["enable_status"], items["pelq_freeze"]), ("done", False))
        self.assertNotIn("freeze_volume_id", items)
        # The database volume and the docs folder's view, both on volume 1.
        self.write_file("/tmp/pelq_diskfull_freeze_2", "0\n3\n")
        items = self.json_reply("action=tarnwl_load", user="alice")["items"]
        self.assertEqual((items["pelq_freeze"], items["freeze_volume_id"]), (True, [1, 1]))

    # -- freeze recovery: the package's daemons stopped and started ------------
    def test_freeze_resume_restarts_the_package_daemons(self):
        self.addCleanup(self.stop_package_daemons)
        # The index daemon will not end on SIGTERM: the stop kills it.
        self.write_file("/var/run/tw-standins/catalogd.modes", '["ignore-term"]')
        self.write_file("/tmp/pelq_diskfull_freeze_2", "0\n")
        runs = len(self.program_runs())
        self.assertEqual(self.resume(), {"success": True})
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "pelq_diskfull_freeze_2")))
        self.assertEqual([r["program"] for r in self.program_runs()[runs:]],
                         ["fetchsvc", "peerlinkd", "catalogd", "dirtwind", "gatewardd",
                          "memokeepd"])
        first = {name: self.daemon_pid(name) for name in sample_root.PACKAGE_DAEMONS}
        for name, pid in first.items():
            self.assertTrue(pid and self.alive(pid), name)
        with open("/proc/%d/comm" % first["sweepd"]) as f:
            self.assertEqual(f.read(), "sweepd\n")

        self.write_file("/usr/qova/etc/bridgerd/services", "tarnwell\nother\n")
        self.assertEqual(self.resume(), {"success": True})
        for name, pid in first.items():
            self.assertFalse(self.alive(pid), name)
            self.assertNotEqual(self.daemon_pid(name), pid, name)
            self.assertTrue(self.alive(self.daemon_pid(name)), name)
        package = os.path.join(self.root, "var", "packages", "Tarnwell")
        with open(os.path.join(package, "etc", "setting.conf")) as f:
            self.assertIn('pelq_enable="1"', f.read())
        # The stop dropped the relay registration and wrote its log entries.
        with open(os.path.join(self.root, "usr", "qova", "etc", "bridgerd", "services")) as f:
            self.assertEqual(f.read(), "other\n")
        self.assertIn(["0", "[]", '["0"]'], self.sql("log-db.sqlite",
                                                     "SELECT type, s_args, p_args FROM log"))
        with open(os.path.join(self.root, "var", "log", "tw-appliance", "events.jsonl")) as f:
            self.assertIn('"code":296751185', f.read())

    def test_freeze_resume_refusals_and_failures(self):
        self.addCleanup(self.stop_package_daemons)
        runs = len(self.program_runs())
        self.assertError(self.resume(user="alice"), "err_admin_only")
        self.assertEqual(self.program_runs()[runs:], [])
        # An updater that cannot be started.
        updater = os.path.join(self.root, "var", "packages", "Tarnwell", "target", "bin",
                               "fetchsvc")
        os.rename(updater, updater + ".away")
        self.addCleanup(os.rename, updater + ".away", updater)
        self.assertError(self.resume(), "err_sys")
        self.assertEqual(self.program_runs()[runs:], [])

    # -- restore -------------------------------------------------------------
    def test_restore_polling_reads_the_progress_file(self):
        progress = os.path.join(self.root, "tmp", "pelq_restore_progress")
        self.assertEqual(self.json_reply("action=restore_polling", user="alice"), {"success": True})
        # The record another request's restore keeps there (root's own file).
        with os.fdopen(os.open(progress, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "w") as f:
            f.write("status = 1\ntotal = 40\ncurrent = 7\n")
        try:
            # Left by a restore that was killed: no process holds the lock.
            self.assertEqual(self.json_reply("action=restore_polling", user="alice"), {"success": True})
            # While a restore runs (it holds the restore lock).
            lock = os.open(os.path.join(self.root, "var", "run", "tarnwell-restore.lock"),
                           os.O_RDONLY | os.O_CREAT, 0o600)
            try:
                fcntl.flock(lock, fcntl.LOCK_EX)
                self.assertEqual(self.json_reply("action=restore_polling", user="alice"),
                                 {"success": True, "current": 7, "total": 40})
            finally:
                os.close(lock)
        finally:
            os.remove(progress)

    # -- stand-in daemons ----------------------------------------------------
    def peer_socket(self, name):
        return os.path.join(self.root, "tmp", name)

    # -- client sessions -----------------------------------------------------
    SESSIONS = {"alice": ("a1" * 16, "laptop"), "admin": ("d1" * 16, "server")}

    def add_sessions(self):
        """A session of alice and one of admin, in the user database and at
        the service task; removed after the test."""
        user_db = os.path.join(self.sync_root, "user-db.sqlite")
        clients = []
        for user, (sess_id, client) in self.SESSIONS.items():
            subprocess.run(["sqlite3", user_db,
                            "INSERT INTO session_table (uid, group_id, client, ip, sess_id) "
                            "VALUES ((SELECT id FROM user_table WHERE name = '%s'), 1, '%s', "
                            "'10.0.0.9', '%s')" % (user, client, sess_id)], check=True)
            clients.append({"id": "c-" + user, "session_id": sess_id, "user": user,
                            "ip": "10.0.0.9", "name": client, "login_time": "today",
                            "status": "online", "relay": False})
        self.addCleanup(lambda: subprocess.run(["sqlite3", user_db, "DELETE FROM session_table"],
                                               check=True))
        self.set_description(clients=clients)
        self.set_enable_status("done")

    def test_client_list_for_administrator_and_user(self):
        self.add_sessions()
        with self.daemon("vesk_service.py") as service:
            reply = self.json_reply("action=client_enum")
            self.assertIs(reply["success"], True, reply)
            self.assertEqual(sorted(i["client_session_id"] for i in reply["items"]),
                             sorted(s for s, _ in self.SESSIONS.values()))
            self.assertEqual(reply["total"], 2)
            reply = self.json_reply("action=client_enum", user="alice")
            self.assertEqual([i["client_name"] for i in reply["items"]], ["laptop"])
            self.assertEqual(reply["total"], 1)
            requests = [r["value"] for r in service()]
            self.assertEqual([(r["user"], r["is_admin"], r["limit"]) for r in requests],
                             [("admin", 1, 50), ("alice", 0, 50)])
        reply = self.json_reply("action=client_enum")
        self.assertEqual(reply, {"success": False})

    def test_client_unlink_of_a_visible_and_a_foreign_session(self):
        self.add_sessions()
        own, foreign = self.SESSIONS["alice"][0], self.SESSIONS["admin"][0]
        audit_before = len(self.sql("log-db.sqlite", "SELECT id FROM log WHERE type = 3"))
        with self.daemon("vesk_service.py"), \
                self.daemon("peer_server.py", "--socket", self.peer_socket("user_db_handler_sock"),
                            "--mode", "reply", "--reply", '{"result": 0}') as sync_server:
            status, _, _ = self.curl("action=client_unlink&client_session_id=" + own, user="alice")
            self.assertEqual(status, 405)
            reply = self.json_reply("", user="alice", data=urllib.parse.urlencode(
                {"action": "client_unlink", "user": "admin",
                 "client_session_id": "%s,%s" % (own, foreign)}))
            self.assertIs(reply["success"], True, reply)
            self.assertEqual([r["value"] for r in sync_server()],
                             [{"action": 4, "session_id": own}])
        audit = self.sql("log-db.sqlite", "SELECT username, s_args FROM log WHERE type = 3")
        self.assertEqual(len(audit) - audit_before, 1)
        self.assertEqual(audit[-1], ["alice", '["alice","laptop"]'])

    # -- shared folders ------------------------------------------------------
    def test_share_list_with_the_state_of_each_folder(self):
        with self.daemon("memokeepd.py"):
            reply = self.json_reply("action=share_enum&limit=10")
            self.assertIs(reply["success"], True, reply)
            self.assertEqual([(i["share_name"], i["share_status"], i["share_enable"])
                              for i in reply["items"]],
                             [("homes", "normal", True), ("docs", "normal", True),
                              ("media", "normal", False)])
            self.assertEqual(reply["total"], 3)
            self.assertError(self.json_reply("action=share_enum", user="alice"), "err_admin_only")

    def test_share_save_offers_and_withdraws_two_folders(self):
        audit_before = len(self.sql("log-db.sqlite", "SELECT id FROM log WHERE type = 2"))
        tmp = os.path.join(self.root, "tmp")
        with self.daemon("memokeepd.py"), \
                self.daemon("peer_server.py", "--socket", os.path.join(tmp, "user_db_handler_sock"),
                            "--mode", "reply", "--reply", '{"result": 0}') as sync_server, \
                self.daemon("peer_server.py", "--socket", os.path.join(tmp, "peerlinkd-control"),
                            "--mode", "oneway") as client_daemon:
            reply = self.json_reply("", json_body={"action": "share_save", "share": [
                {"share_name": "media", "share_enable": True},
                {"share_name": "docs", "share_enable": False}]})
            self.assertIs(reply["success"], True, reply)
            self.assertEqual([r["value"] for r in sync_server()],
                             [{"action": 1, "user_name": "media", "user_type": 1},
                              {"action": 3, "user_name": "docs", "user_type": 1}])
            self.assertEqual([e["action"] for e in client_daemon()[0]["value"]["user_list"]],
                             ["enable", "disable"])
        audit = self.sql("log-db.sqlite", "SELECT username, s_args, p_args FROM log WHERE type = 2")
        self.assertEqual(audit[audit_before:], [["admin", '["media"]', '["1"]'],
                                                ["admin", '["docs"]', '["0"]']])

    def test_sync_target_lists(self):
        with self.daemon("memokeepd.py"):
            reply = self.json_reply("action=pelqshare_get")
            self.assertEqual([i["value"] for i in reply["items"]], ["user", "@docs"])
            reply = self.json_reply("action=pelqshare_get3", user="alice")
            self.assertEqual([(i["name"], i["type"]) for i in reply["items"]],
                             [("Tarnwell", "home"), ("docs", "share")])
            reply = self.json_reply("action=pelqshare_get2&offset=0&limit=10")
            self.assertEqual([(i["name"], i["is_share"]) for i in reply["items"]],
                             [("Tarnwell", False), ("docs", True)])
            self.assertEqual(reply["total"], 2)

    def test_deletion_for_good_changes_the_store_only(self):
        # Alice's own view: she may delete there herself.
        self.set_enable_status("done")
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/trash/one.txt", "removed": True, "versions": [{"content": "one"}]},
            {"path": "/trash/two.tmp", "removed": True, "versions": [{"content": "two"}]},
            {"path": "/trash/three.TMP", "removed": True, "versions": [{"content": "three"}]},
            {"path": "/trash/keep.tmp", "versions": [{"content": "keep"}]}]}]})["2"]
        # The same names on disk: deletion leaves them alone.
        trash = os.path.join(self.root, "volume1", "homes", "alice", "trash")
        os.makedirs(trash, exist_ok=True)
        for name in ("one.txt", "two.tmp", "keep.tmp"):
            with open(os.path.join(trash, name), "w") as f:
                f.write(name)

        def disk():
            return subprocess.run(["find", trash, "-printf", "%p %s %T@\\n"], capture_output=True,
                                  text=True, check=True).stdout

        def paths():
            return [row[0] for row in self.sql("view/2/view-db.sqlite", "SELECT path FROM node WHERE "
                                               "path LIKE '/trash%' ORDER BY path")]

        def audit():
            return self.sql("log-db.sqlite", "SELECT type, username, view_id, share_name, s_args, p_args "
                            "FROM log WHERE type IN (5, 6) ORDER BY id")

        on_disk = disk()
        one = str(ids["/trash/one.txt"])
        forever = {"action": "delfile_forever", "target": "alice", "fileinfo": [{"node_id": one}]}
        # The filter only as POST.
        status, _, _ = self.curl("action=delfile_by_namefilter&target=alice&name_filter=%2A", user="alice")
        self.assertEqual(status, 405)
        # The administrator's target "alice" is the administrator's own view.
        self.assertEqual(self.json_reply("", json_body=forever), {"success": True})
        self.assertEqual(len(paths()), 5)

        self.assertEqual(self.json_reply("", user="alice", json_body=forever), {"success": True})
        self.assertEqual(self.json_reply("", user="alice", data="action=delfile_by_namefilter&"
                                         "target=alice&name_filter=%2A.tmp"), {"success": True})
        self.assertEqual(paths(), ["/trash", "/trash/keep.tmp"])
        self.assertEqual(self.sql("view/2/view-db.sqlite", "SELECT count(*) FROM version WHERE node_id "
                                                           "NOT IN (SELECT id FROM node)"), [["0"]])
        self.assertEqual(audit(), [["5", "admin", "1", "admin", '[""]', '["%s","0"]' % one],
                                   ["5", "alice", "2", "alice", '["/trash/one.txt"]', '["%s","0"]' % one],
                                   ["6", "alice", "2", "alice", '["*.tmp"]', "[]"]])
        self.assertEqual(disk(), on_disk)

    # -- restore and node download -------------------------------------------
    def restore_audit(self, folder):
        return self.sql("log-db.sqlite", "SELECT username, view_id, share_name, s_args, p_args FROM log "
                                         "WHERE type = 4 AND s_args LIKE '[\"%s/%%' ORDER BY id" % folder)

    def test_restore_of_a_file_version_and_of_a_folder_with_mac_metadata(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        first, second = os.urandom(70000), os.urandom(50000)
        mac = os.path.join(self.root, "tmp", "e2e-mac.bin")
        subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "peers", "appledouble.py"), "build",
                        json.dumps({"finder_info": "54455854" + "00" * 28, "fork": "0badcafe",
                                    "attrs": [["user.tag", "6869"]]}), mac], check=True)
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/rs", "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/rs/a.bin", "uid": 1025, "mode": "0x640", "versions": [
                {"sync_id": 501, "content_base64": base64.b64encode(first).decode(), "mtime": 1600000000},
                {"sync_id": 502, "content_base64": base64.b64encode(second).decode(), "mtime": 1600000100}]},
            {"path": "/rs/tree", "dir": True, "removed": True, "uid": 1025, "mode": "0x750",
             "versions": [{}]},
            {"path": "/rs/tree/sub", "dir": True, "removed": True, "uid": 1025, "mode": "0x700",
             "versions": [{}]},
            {"path": "/rs/tree/sub/mac.txt", "removed": True, "uid": 1025, "mode": "0x600", "versions": [
                {"content": "with metadata\n", "mac_attr": {"content_file": mac}}]},
            {"path": "/rs/tree/top.txt", "removed": True, "uid": 1025, "versions": [
                {"content": "top\n"}]}]}]})["2"]
        rs = self.home_path("rs")
        os.makedirs(rs)
        with open(os.path.join(rs, "a.bin"), "wb") as f:
            f.write(second)
        subprocess.run(["chown", "-R", "1025", rs], check=True)
        a = str(ids["/rs/a.bin"])

        # The older version over the file, then the newer one beside it
        # under the name the page chose for the clash.
        self.assertEqual(self.restore({"node_id": a, "path": "/rs/a.bin", "sync_id": "501", "name": "a.bin"}),
                         {"success": True})
        self.assertSameBytes(os.path.join(rs, "a.bin"), first)
        self.assertEqual(self.owner_and_mode(os.path.join(rs, "a.bin")), "1025 640")
        self.assertEqual(self.restore({"node_id": a, "path": "/rs/a.bin", "sync_id": "502",
                                       "name": "a (1).bin"}), {"success": True})
        self.assertSameBytes(os.path.join(rs, "a (1).bin"), second)
        self.assertSameBytes(os.path.join(rs, "a.bin"), first)

        # A removed folder with its sub-folder, and a file's Mac metadata.
        tree = os.path.join(rs, "tree")
        self.assertEqual(self.restore({"node_id": str(ids["/rs/tree"]), "path": "/rs/tree", "name": "tree",
                                       "is_dir": True}), {"success": True})
        self.assertSameBytes(os.path.join(tree, "sub", "mac.txt"), b"with metadata\n")
        self.assertSameBytes(os.path.join(tree, "top.txt"), b"top\n")
        self.assertEqual([self.owner_and_mode(os.path.join(tree, p)) for p in ("", "sub", "sub/mac.txt")],
                         ["1025 750", "1025 700", "1025 600"])
        peer = os.path.join(SOURCE, "tests", "peers", "appledouble.py")
        resource = json.loads(subprocess.run(
            [sys.executable, peer, "parse", os.path.join(tree, "sub", "@qovaea", "mac.txt:QovaResource")],
            capture_output=True, text=True, check=True).stdout)
        self.assertEqual((resource["finder_info"], resource["fork"]), ("54455854" + "00" * 28, "0badcafe"))
        # A folder is never restored over what is there.
        self.assertError(self.restore({"path": "/rs/tree", "name": "tree", "is_dir": True}),
                         "restore_conflict")
        self.assertNoRestoreLeftovers()
        self.assertEqual(self.restore_audit("/rs"), [
            ["alice", "2", "alice", '["/rs/a.bin"]', '["%s","0"]' % a],
            ["alice", "2", "alice", '["/rs/a.bin"]', '["%s","0"]' % a],
            ["alice", "2", "alice", '["/rs/tree"]', '["%s","1"]' % ids["/rs/tree"]]])

    def test_restore_in_a_shared_folder_needs_the_write_right(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        readme, node = self.seed_docs_file("rs-readme.txt", 521)
        self.assertError(self.restore(node, target="@docs"), "error_privilege_not_enough")
        self.assertSameBytes(readme, b"new readme\n")
        self.assertEqual(self.restore(node, user="admin", target="@docs"), {"success": True})
        self.assertSameBytes(readme, b"old readme\n")

    def progress_record(self):
        """The progress file's record read under its lock ({} when there is none)."""
        try:
            f = open(os.path.join(self.root, "tmp", "pelq_restore_progress"))
        except FileNotFoundError:
            return {}
        with f:
            fcntl.flock(f, fcntl.LOCK_EX)
            return {key.strip(): int(value) for key, sep, value in (line.partition("=") for line in f) if sep}

    def test_restore_polling_while_a_large_restore_runs(self):
        self.with_cache_daemon()
        files = 40
        nodes = [{"path": "/poll/big", "dir": True, "removed": True, "uid": 1025, "versions": [{}]}]
        nodes += [{"path": "/poll/big/f%03d.txt" % i, "removed": True, "uid": 1025,
                   "versions": [{"content": "file %d\n" % i}]} for i in range(files)]
        big = self.seed({"views": [{"view_id": 2, "nodes": nodes}]})["2"]["/poll/big"]
        os.makedirs(self.home_path("poll"))
        os.chown(self.home_path("poll"), 1025, -1)
        self.set_enable_status("done")
        node = {"node_id": str(big), "path": "/poll/big", "name": "big", "is_dir": True}
        polled = []
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            # Slow machines: the restore may take long, and it is stopped twice.
            running = pool.submit(self.restore, node, max_seconds=600)
            # Twice: wait until the restore has counted further than last
            # time, stop it, and ask for its progress from another request.
            for _ in range(2):
                floor = polled[-1]["current"] if polled else -1
                while True:
                    self.assertFalse(running.done(), running.done() and running.result())  # ended unseen
                    record = self.progress_record()
                    if record.get("total", 0) > 0 and record["current"] > floor:
                        break
                pid = self.restore_pid()
                os.kill(pid, signal.SIGSTOP)
                try:
                    polled.append(self.json_reply("action=restore_polling", user="admin"))
                    if len(polled) == 1:
                        self.assertError(self.restore({"path": "/poll/big", "name": "big", "is_dir": True}),
                                         "restore_single_task")
                        self.assertEqual(self.restore_pid(), pid)
                finally:
                    os.kill(pid, signal.SIGCONT)
            self.assertEqual(running.result(), {"success": True})
        self.assertEqual([p["total"] for p in polled], [files + 1] * 2)
        self.assertLess(polled[0]["current"], polled[1]["current"])
        self.assertEqual(self.json_reply("action=restore_polling", user="admin"), {"success": True})
        self.assertEqual(len(os.listdir(self.home_path("poll", "big"))), files)
        self.assertSameBytes(self.home_path("poll", "big", "f039.txt"), b"file 39\n")
        self.assertNoRestoreLeftovers()

    def test_download_of_a_file_version_and_of_a_folder(self):
        self.with_cache_daemon()
        old, new = os.urandom(90000), os.urandom(60000)
        self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/dl", "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/dl/blob.bin", "uid": 1025, "versions": [
                {"sync_id": 601, "content_base64": base64.b64encode(old).decode()},
                {"sync_id": 602, "content_base64": base64.b64encode(new).decode()}]},
            {"path": "/dl/sub", "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/dl/sub/note.txt", "uid": 1025, "versions": [{"content": "note\n"}]}]}]})
        os.makedirs(self.home_path("dl", "sub"))
        subprocess.run(["chown", "-R", "1025", self.home_path("dl")], check=True)

        saved = self.download([{"path": "/dl/blob.bin", "sync_id": "601", "name": "blob.bin"}])
        self.assertSameBytes(saved, old)

        saved = self.download([{"path": "/dl", "name": "dl", "is_dir": True}])
        unpacked, entries = self.unpack_zip(saved)
        self.assertEqual(entries, ["blob.bin", "sub", "sub/note.txt"])
        self.assertSameBytes(os.path.join(unpacked, "blob.bin"), new)
        self.assertSameBytes(os.path.join(unpacked, "sub", "note.txt"), b"note\n")
        # Each request removes its download folder after the response went
        # out, so the last one may still be at it.
        scratch = os.path.join(self.root, "volume1", "@tmp")
        for _ in range(100):
            if not os.listdir(scratch):
                break
            time.sleep(0.1)
        self.assertEqual(os.listdir(scratch), [])

    # -- update-server link --------------------------------------------------
    @contextlib.contextmanager
    def update_server(self, tls=False):
        """The update server peer, with the settings file naming it."""
        work = os.path.join(self.root, "tmp", "update-server")
        os.makedirs(work, exist_ok=True)
        files = {name: os.path.join(work, name) for name in ("url", "record", "mode")}
        for path in files.values():
            if os.path.exists(path):
                os.remove(path)
        cmd = [sys.executable, os.path.join(SOURCE, "tests", "peers", "update_server.py"),
               "--url-file", files["url"], "--record", files["record"],
               "--mode-file", files["mode"], "--slow-seconds", "3"]
        if tls:
            cmd += ["--tls", os.path.join(work, "tls")]
        peer = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(peer.stdout.readline(), "READY\n")
            with open(files["url"]) as f:
                url = f.read()
            ca_file = os.path.join(work, "tls", "ca.pem") if tls else ""
            self.write_update_settings(url, ca_file)

            def set_mode(mode):
                with open(files["mode"], "w") as f:
                    f.write(mode)

            def queries():
                if not os.path.exists(files["record"]):
                    return []
                with open(files["record"]) as f:
                    return [json.loads(line)["query"] for line in f]
            yield set_mode, queries
        finally:
            peer.terminate()
            peer.wait()
            peer.stdout.close()

    def write_update_settings(self, server, ca_file=""):
        conf = os.path.join(self.root, "var", "packages", "Tarnwell", "etc", "update-server.conf")
        with open(conf, "w") as f:
            f.write('server="%s"\nca_file="%s"\ntimeout="1"\n' % (server, ca_file))

    def test_client_link_from_the_update_server(self):
        query = "action=client_link_get&" + urllib.parse.urlencode(
            {"os_type": "Linux", "platform": "x86_64"})
        with self.update_server() as (set_mode, queries):
            reply = self.json_reply(query, user="alice")
            self.assertEqual(reply, {"success": True, "download_link":
                                     "https://downloads.example/client/linux/x86_64/setup-3497"})
            self.assertEqual(queries(), [{"c": "updates", "m": "installer", "server": "3497",
                                          "os": "linux", "arch": "x86_64"}])
            for mode in ("garbage", "slow"):
                with self.subTest(mode=mode):
                    set_mode(mode)
                    self.assertError(self.json_reply(query), "err_get_download_link_fail")
            self.assertEqual(len(queries()), 3)
        with self.subTest(server="absent"):
            self.assertError(self.json_reply(query), "err_get_download_link_fail")
        with self.update_server(tls=True) as (set_mode, queries):
            reply = self.json_reply("action=client_link_get&os_type=Windows&platform=x64")
            self.assertEqual(reply, {"success": True, "download_link":
                                     "https://downloads.example/client/windows/i686/setup-3497"})
        os.remove(os.path.join(self.root, "var", "packages", "Tarnwell", "etc", "update-server.conf"))

    # -- directory services ---------------------------------------------------
    @contextlib.contextmanager
    def appliance_state(self, directory, version=("4", "2")):
        """The sample appliance with `directory` facts and `version`, and the
        cache daemon stand-in answering from it; put back afterwards."""
        version_file = os.path.join(self.root, "etc.factory", "VERSION")
        os.makedirs(os.path.dirname(version_file), exist_ok=True)
        with open(version_file, "w") as f:
            f.write('majorversion="%s"\nminorversion="%s"\n' % version)
        try:
            with self.changed_description(directory=directory), self.daemon("memokeepd.py"):
                yield
        finally:
            os.remove(version_file)

    def test_directory_service_domains(self):
        def entry(name, kind):
            return {"display": name, "type": kind, "value": name}
        cases = [
            ("local only", {}, []),
            ("bound to LDAP", {"ldap_bound": True, "ldap_domain": "ldap.example"},
             [entry("ldap.example", "ldap")]),
            ("joined to a domain", {"domain_joined": True, "domain_name": "CORP",
                                    "trusted_domains": ["TRUST"]},
             [entry("CORP", "domain"), entry("TRUST", "domain")]),
        ]
        for what, directory, names in cases:
            with self.subTest(what), self.appliance_state(directory):
                reply = self.json_reply("action=directory_service_status_get", user="alice")
                self.assertEqual(reply, {"success": True, "domain_names": names})
        with self.appliance_state({"ldap_bound": True}, version=("4", "1")):
            reply = self.json_reply("action=directory_service_status_get")
            self.assertEqual(reply, {"success": True})

    # -- users and privileges --------------------------------------------------
    @contextlib.contextmanager
    def standins(self, *names, modes=(), args=None):
        """The named stand-in daemons running under the scratch root (the
        sync server with `modes`, any of them with its `args`); yields a
        function giving the request values one of them recorded."""
        env = dict(os.environ, TARNWELL_ROOT=self.root)
        daemons = {}
        try:
            for name in names:
                record = os.path.join(self.root, "var", "log", "tw-standins", name + ".jsonl")
                if os.path.exists(record):
                    os.remove(record)
                cmd = [sys.executable, os.path.join(SOURCE, "appliance", "daemons", name + ".py")]
                cmd += ["--mode=%s" % m for m in modes if name == "mirrord"]
                cmd += (args or {}).get(name, [])
                daemons[name] = (subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=env), record)
                self.assertEqual(daemons[name][0].stdout.readline(), "READY\n")

            def seen(name):
                path = daemons[name][1]
                if not os.path.exists(path):
                    return []
                with open(path) as f:
                    return [json.loads(line)["value"] for line in f]
            yield seen
        finally:
            for proc, _ in daemons.values():
                proc.terminate()
                proc.wait()
                proc.stdout.close()

    def directory_users(self):
        """LDAP users carol and Kim and the domain user CORP\\dave (joined, no
        trusted domains; LDAP homes on, domain homes off), taken out again."""
        with open(os.path.join(self.root, "etc", "tw-appliance", "appliance.json")) as f:
            users = json.load(f)["users"]
        volume = os.path.join(self.root, "volume1")
        for name, kind in (("carol", 8), ("Kim", 8), ("CORP\\dave", 2)):
            users.append({"name": name, "uid": 3000 + len(users),
                          "home": "%s/homes/%s" % (volume, name), "kind": kind})
        return self.changed_description(
            users=users, home_service={"local": True, "ldap": True, "domain": False},
            directory={"ldap_bound": True, "domain_joined": True, "domain_name": "CORP"})

    def page(self, query, user="admin"):
        reply = self.json_reply("action=privilege_enum&" + query, user=user)
        if not reply["success"]:
            return reply
        return [(i["user_name"], i["user_status"], i["user_enable"]) for i in reply["items"]], reply["total"]

    def test_privilege_enum_pages_and_filters_every_kind(self):
        with self.directory_users():
            cases = [
                ("limit=2", ([("admin", "normal", True), ("alice", "normal", True)], 3)),
                ("start=2&limit=2", ([("old", "disabled", False)], 3)),
                ("", ([], 3)),
                ("limit=9&query=LI", ([("alice", "normal", True)], 1)),
                ("limit=9&user_type=ldap", ([("carol", "normal", False), ("Kim", "normal", False)], 2)),
                ("limit=9&user_type=ldap&query=k", ([("Kim", "normal", False)], 1)),
                ("limit=9&user_type=domain&domain_name=CORP", ([("CORP\\dave", "home_disabled", False)], 1)),
            ]
            for query, want in cases:
                with self.subTest(query=query):
                    self.assertEqual(self.page(query), want)
            for query in ("start=-1&limit=2", "limit=18446744073709551616"):
                with self.subTest(query=query):
                    self.assertError(self.page(query), "err_sys")
            self.assertError(self.page("limit=2", user="alice"), "err_admin_only")

    def users(self):
        return self.sql("user-db.sqlite", "SELECT name, user_type, uid, watch_path FROM user_table "
                        "ORDER BY id")

    def user_audit(self):
        return self.sql("log-db.sqlite", "SELECT type, username, s_args, p_args FROM log "
                        "WHERE type = 1 ORDER BY id")

    def enabled_users(self):
        reply = self.json_reply("action=list_enabled_user")
        self.assertIs(reply["success"], True, reply)
        return [(u["user_name"], u["user_type"]) for u in reply.get("user_list", [])]

    def test_privilege_save_enables_and_disables_through_the_daemons(self):
        home = os.path.join(self.root, "volume1", "homes", "old")
        os.makedirs(home, exist_ok=True)
        before = self.users()
        audit = len(self.user_audit())
        save = {"action": "privilege_save", "usertype": "local"}
        with self.standins("mirrord", "peerlinkd") as seen:
            reply = self.json_reply("", json_body=dict(save, priv=[{"user_name": "old",
                                                                    "user_enable": True}]))
            self.assertEqual(reply, {"success": True})
            self.assertEqual(self.users(), before + [["old", "0", "1026", home + "/Tarnwell"]])
            st = os.lstat(home + "/Tarnwell")
            self.assertEqual((st.st_uid, oct(st.st_mode)), (1026, oct(0o40755)))
            self.assertEqual(self.enabled_users(), [("admin", 0), ("alice", 0), ("old", 0)])

            self.assertError(self.json_reply("", user="alice", json_body=dict(
                save, priv=[{"user_name": "old", "user_enable": False}])), "err_admin_only")
            reply = self.json_reply("", json_body=dict(save, priv=[{"user_name": "old",
                                                                    "user_enable": False}]))
            self.assertEqual(reply, {"success": True})
            self.assertEqual(self.users(), before)
            self.assertEqual(seen("mirrord"), [
                {"action": 0, "user_name": "old", "user_type": 0},
                {"action": 2, "user_name": "old", "user_type": 0}])
            self.assertEqual(seen("peerlinkd"), [
                {"action": "reload_list", "user_list": [
                    {"user_name": "old", "type": "normal", "action": action}]}
                for action in ("enable", "disable")])
        self.assertEqual(self.user_audit()[audit:], [
            ["1", "admin", '["local","old"]', '["%d"]' % flag] for flag in (1, 0)])

        with self.standins("mirrord", "peerlinkd", modes=["refusal"]) as seen:
            reply = self.json_reply("", json_body=dict(save, priv=[{"user_name": "old",
                                                                    "user_enable": True}]))
            self.assertError(reply, "err_enable_user_fail")
            self.assertEqual(seen("peerlinkd"), [{"action": "reload_list"}])
        self.assertEqual(self.users(), before)
        self.assertEqual(len(self.user_audit()), audit + 2)

    # -- batch enabling --------------------------------------------------------
    def batch(self, enable, query="", user="admin"):
        return self.json_reply("", user=user, json_body={
            "action": "batch_all_action", "enable": enable, "usertype": "local", "query": query})

    def poll_until_idle(self):
        """The replies of "batch_all_polling" (asked by a plain user) until
        one reads idle, that one included."""
        replies = []
        for _ in range(6000):
            replies.append(self.json_reply("action=batch_all_polling", user="alice"))
            if replies[-1]["batch_all_status"] == "idle":
                return replies
            time.sleep(0.02)
        self.fail("the batch never ended: %s" % replies[-1])

    def test_batch_enable_of_every_local_user_polled_until_idle(self):
        home = os.path.join(self.root, "volume1", "homes", "old")
        os.makedirs(home, exist_ok=True)
        before = self.users()
        audit = len(self.user_audit())
        self.assertEqual(self.poll_until_idle(), [{"batch_all_status": "idle", "success": True}])
        with self.standins("memokeepd", "mirrord", "peerlinkd") as seen:
            self.assertEqual(self.batch(True), {"batch_all_status": "enabling", "success": True})
            for reply in self.poll_until_idle()[:-1]:
                self.assertEqual((reply["batch_all_status"], reply["progress"]), ("enabling", 0))
                self.assertIn(reply["total"], (0, 3))  # 0 until the child has counted
            # admin and alice are enabled already: only old is asked for.
            self.assertEqual(self.users(), before + [["old", "0", "1026", home + "/Tarnwell"]])
            self.assertEqual(seen("mirrord"), [{"action": 0, "user_name": "old", "user_type": 0}])
            self.assertEqual(seen("peerlinkd"), [{"action": "reload_list", "user_list": [
                {"user_name": "old", "type": "normal", "action": "enable"}]}])

            self.assertError(self.batch(False, "old", user="alice"), "err_admin_only")
            self.assertEqual(self.batch(False, "old"), {"batch_all_status": "disabling",
                                                        "success": True})
            self.poll_until_idle()
            self.assertEqual(self.users(), before)
        self.assertEqual(self.user_audit()[audit:], [
            ["1", "admin", '["local","old"]', '["%d"]' % flag] for flag in (1, 0)])

    def test_batch_reply_ends_while_the_child_works(self):
        """The child waits on a stalled cache daemon: the request still ends
        at once (the web server's pipe is not held), a second batch is
        refused, and the batch ends when the cache daemon goes away."""
        before = self.users()
        stall = ["--mode=get_user=stall", "--stall-seconds=600"]
        with self.standins("memokeepd", "mirrord", "peerlinkd", args={"memokeepd": stall}):
            self.assertEqual(self.batch(True), {"batch_all_status": "enabling", "success": True})
            for _ in range(3000):  # until the child has counted the users
                reply = self.json_reply("action=batch_all_polling")
                if reply.get("total"):
                    break
                time.sleep(0.02)
            self.assertEqual(reply, {"batch_all_status": "enabling", "progress": 0, "total": 3,
                                     "success": True})
            self.assertError(self.batch(False), "err_batch_running")
        self.poll_until_idle()
        self.assertEqual(self.users(), before)


class TreesOverHttp(OverHttp, unittest.TestCase):
    """The tree, version and log actions on the sample appliance with synced
    trees and an activity log of 3000 entries; the cache daemon's stand-in
    answers who the callers are for the path checks."""
    TREES = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cache = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "appliance", "daemons", "memokeepd.py")],
            env=dict(os.environ, TARNWELL_ROOT=cls.root), stdout=subprocess.PIPE, text=True)
        if cls.cache.stdout.readline().strip() != "READY":
            cls.cache.kill()
            cls.cache.wait()
            super().tearDownClass()
            raise RuntimeError("the cache daemon's stand-in did not start")

    @classmethod
    def tearDownClass(cls):
        cls.cache.terminate()
        cls.cache.wait(timeout=30)
        cls.cache.stdout.close()
        super().tearDownClass()

    def test_event_enum_is_a_fixed_sample(self):
        reply = self.json_reply("action=event_enum", user="alice")
        self.assertEqual(reply, {"success": True, "total": 2, "items": [
            {"event_path": "file1", "event_time": "2011/01/01 00:00:06 PM", "event_status": "Edit"},
            {"event_path": "file2", "event_time": "2011/01/01 00:00:08 PM", "event_status": "Add"}]})

    def test_log_enum_pages_for_an_administrator_and_a_user(self):
        count = int(self.sql("log-db.sqlite", "SELECT count(*) FROM log")[0][0])
        reply = self.json_reply("action=log_enum&share_type=all&get_all=false&limit=100&start=0")
        self.assertEqual(reply["total"], min(count, 601))
        self.assertEqual(len(reply["items"]), 100)
        newest = self.sql("log-db.sqlite", "SELECT time, type FROM log ORDER BY time DESC, id DESC LIMIT 1")
        self.assertEqual([str(reply["items"][0]["time"]), str(reply["items"][0]["type"])], newest[0])
        # Whole-log mode: the store's count; a user sees only the own entries.
        reply = self.json_reply("action=log_enum&share_type=all&limit=1000", user="alice")
        own = self.sql("log-db.sqlite", "SELECT count(*) FROM log WHERE view_id = 2 OR uid = 1025")
        self.assertEqual(reply["total"], int(own[0][0]))
        self.assertTrue(all(item["share_name"] == "alice" for item in reply["items"]))
        self.assertTrue(all(item["briarcase_link_prefix"] == "/home/Tarnwell" for item in reply["items"]))
        # Types 5 and 6 for "5", sorted newest first.
        reply = self.json_reply("action=log_enum&share_type=all&log_type=5&get_all=false&limit=50")
        self.assertEqual({item["type"] for item in reply["items"]}, {5})
        times = [item["time"] for item in reply["items"]]
        self.assertEqual(times, sorted(times, reverse=True))
        # A shared folder's log for a user without a right on it.
        self.assertEqual(self.json_reply("action=log_enum&target=@docs", user="bob"), {"success": False})
        self.assertError(self.json_reply("action=log_enum&share_type=all&limit=0"), "err_sys")

    def test_list_node_for_an_administrator_and_a_user(self):
        def names(reply):
            self.assertIs(reply["success"], True, reply)
            return [item["name"] for item in reply["items"]]
        query = "action=list_node&sort_by=name&sort_direction=asc&"
        docs = ["broken.txt", "ghost.txt", "huge.iso", "old.txt", "report.txt", "secret.txt",
                "shared.txt"]
        reply = self.json_reply(query + "target=alice&path=/docs", user="alice")
        self.assertEqual(names(reply), docs)
        # Counted as the store counts: the removed file with nothing but its
        # removal record and the file without a version are not shown.
        counted = self.sql("view/2/view-db.sqlite", "SELECT count(*) FROM node WHERE parent_id = 10")
        self.assertEqual(reply["total"], int(counted[0][0]))
        old = [item for item in reply["items"] if item["name"] == "old.txt"][0]
        self.assertEqual((old["is_removed"], old["ver_cnt"]), (True, 2))
        reply = self.json_reply(query + "target=alice&node_id=10&limit=3&offset=3&sort_direction=DESC",
                                user="alice")
        # The page is the store's: once.txt and new.txt fill two places of it.
        self.assertEqual(names(reply), ["old.txt"])
        self.assertEqual(names(self.json_reply(query + "target=@docs")), ["board", "readme.txt"])
        self.assertError(self.json_reply(query + "target=@docs", user="alice"), "err_admin_only")
        self.assertError(self.json_reply(query, user="alice"), "error_not_mounted")
        reply = self.json_reply("action=list_parent_node&target=alice&node_id=31", user="alice")
        self.assertEqual(names(reply), ["Tarnwell", "lost", "found.txt"])
        self.assertEqual(reply["total"], 0)

    def test_version_enum_checks_the_path_for_a_user(self):
        def versions(reply):
            self.assertIs(reply["success"], True, reply)
            return [(item["version_idx"], item["version_updater"], item["size"])
                    for item in reply.get("items", [])]
        query = "action=version_enum&target=alice&path="
        self.assertEqual(versions(self.json_reply(query + "/docs/report.txt", user="alice")),
                         [(1, "admin", 5), (2, "alice", 12), (3, "alice", 11)])
        self.assertEqual(versions(self.json_reply(query + "/docs/huge.iso", user="alice")),
                         [(1, "alice", 5000000000)])
        # A removed file is judged by its folder; its removal record counts.
        reply = self.json_reply(query + "/docs/old.txt", user="alice")
        self.assertEqual(versions(reply), [(2, "alice", 7), (3, "alice", 7)])
        self.assertIs(reply["is_removed"], True)
        for path in ("/docs/secret.txt", "/private/plan.txt", "/docs/broken.txt"):
            with self.subTest(path=path):
                self.assertError(self.json_reply(query + path, user="alice"),
                                 "error_privilege_not_enough")
        # The id must name the node of the path checked.
        self.assertEqual(self.json_reply(query + "/docs/report.txt&node_id=21", user="alice"),
                         {"success": False})
        self.assertEqual(self.json_reply(query + "/docs/../private/plan.txt", user="alice"),
                         {"success": False})
        # A shared folder: its users with a right on it, and administrators.
        share = "action=version_enum&target=@docs&path=/readme.txt"
        self.assertEqual(versions(self.json_reply(share, user="alice")),
                         [(1, "alice", 6), (2, "admin", 9)])
        self.assertEqual(versions(self.json_reply(share)), [(1, "alice", 6), (2, "admin", 9)])
        self.assertError(self.json_reply(share, user="bob"), "error_privilege_not_enough")
        self.assertError(self.json_reply("action=version_enum&target=@nosuch&path=/a"),
                         "error_not_mounted")

    def test_zz_log_delete_clears_the_log_for_administrators_only(self):
        before = self.sql("log-db.sqlite", "SELECT count(*) FROM log")
        self.assertError(self.json_reply("", user="alice", data="action=log_delete"), "err_admin_only")
        self.assertEqual(self.sql("log-db.sqlite", "SELECT count(*) FROM log"), before)
        status, _, _ = self.curl("action=log_delete")
        self.assertEqual(status, 405)
        self.assertEqual(self.json_reply("", data="action=log_delete"), {"success": True})
        self.assertEqual(self.sql("log-db.sqlite", "SELECT type, username FROM log"), [["11", "admin"]])


class ConfigurationOverHttp(OverHttp, unittest.TestCase):
    """The settings page, the settings profiles, the file-manager extension
    and the database deletion, on an appliance of their own (the deletion
    removes its stores)."""

    def settings(self):
        rotate = self.sql("syncfolder-db.sqlite", "SELECT value FROM config WHERE key = 'default_rotate_cnt'")
        rules = dict(self.sql("log-db.sqlite", "SELECT key, value FROM log_config"))
        return int(rotate[0][0]), rules

    def view_counts(self):
        return [self.sql("view/%d/view-db.sqlite" % view,
                         "SELECT value FROM view_info WHERE key = 'rotate_cnt'")[0][0] for view in (1, 2, 3)]

    def audit(self, kind):
        return [json.loads(p_args) for p_args, in self.sql(
            "log-db.sqlite", "SELECT p_args FROM log WHERE type = %d ORDER BY id" % kind)]

    def config_set(self, **fields):
        return self.json_reply("", data=urllib.parse.urlencode(dict(action="config_set", **fields)))

    def test_config_set_then_load(self):
        self.assertTrue(self.config_set(version_values=10, use_del_by_cnt="true", del_cnt=300)["success"])
        rotate, rules = self.settings()
        self.assertEqual(rotate, 10)
        self.assertEqual((rules["del_cnt_enabled"], rules["del_cnt"]), ("1", "300"))
        self.assertEqual(self.view_counts(), ["10", "10", "10"])
        self.assertEqual(self.audit(7)[-1], ["10"])
        self.assertEqual(self.audit(9)[-1], ["1", "300"])
        # A field left out keeps its setting.
        self.assertTrue(self.config_set(del_span=600)["success"])
        rotate, rules = self.settings()
        self.assertEqual((rotate, rules["del_cnt_enabled"], rules["del_span"]), (10, "1", "600"))
        reply = self.json_reply("action=config_load")
        self.assertEqual({k: reply[k] for k in ("rotate_count", "use_del_by_cnt", "del_cnt", "del_span")},
                         {"rotate_count": 10, "use_del_by_cnt": True, "del_cnt": 300, "del_span": 600})
        self.assertEqual(reply["volume_select"], sample_root.volume_of(self.root))
        self.assertEqual([v["mount_point"] for v in reply["volume_list"]], [sample_root.volume_of(self.root)])

    def test_config_set_refusals(self):
        before = self.settings()
        status, head, _ = self.curl("action=config_set&version_values=3")
        self.assertEqual(status, 405)
        for fields in ({"version_values": "0"}, {"del_cnt": "-1"}, {"del_span": "1x"},
                       {"version_values": "4294967296"}):
            with self.subTest(fields=fields):
                self.assertError(self.config_set(**fields), "err_sys")
        self.assertError(self.json_reply("", user="alice", data="action=config_set&version_values=3"),
                         "err_admin_only")
        self.assertEqual(self.settings(), before)

    def test_concurrent_changes_and_loads_lose_nothing(self):
        """50 requests at once on one database: half-rule changes from two
        sides, new default counts and loads."""
        import concurrent.futures
        self.assertTrue(self.config_set(use_del_by_cnt="true", del_cnt=1)["success"])
        counts_before, rotate_before = len(self.audit(9)), len(self.audit(7))
        requests = ([{"del_cnt": 1000 + i} for i in range(13)] +
                    [{"use_del_by_cnt": "false"} for _ in range(12)] +
                    [{"version_values": 100 + i} for i in range(12)] +
                    [None] * 13)

        # The changes queue behind each other: time enough for all of them.
        def send(fields):
            if fields is None:
                return self.curl("action=config_load", max_seconds=300)
            return self.curl("", data=urllib.parse.urlencode(dict(action="config_set", **fields)),
                             max_seconds=300)
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(requests)) as pool:
            replies = list(pool.map(send, requests))
        for fields, (status, _, body) in zip(requests, replies):
            self.assertEqual(status, 200, body)
            self.assertNotIn(b"locked", body)
            self.assertIs(json.loads(body)["success"], True, (fields, body))
        rotate, rules = self.settings()
        # Every count and every default arrived; the rule went off once.
        self.assertEqual(rules["del_cnt_enabled"], "0")
        self.assertIn(int(rules["del_cnt"]), range(1000, 1013))
        self.assertEqual(len(self.audit(9)) - counts_before, 13 + 1)
        self.assertIn(rotate, range(100, 112))
        self.assertEqual(len(self.audit(7)) - rotate_before, 12)
        self.assertEqual(self.view_counts(), [str(rotate)] * 3)

    def test_volume_change_starts_the_program(self):
        volume1 = sample_root.volume_of(self.root)
        volume2 = os.path.join(self.root, "volume2")
        os.makedirs(volume2, exist_ok=True)
        with open(os.path.join(self.root, "etc", "tw-appliance", "appliance.json")) as f:
            volumes = json.load(f)["volumes"]
        self.set_description(volumes=volumes + [{"path": volume2, "free": 1 << 40}])
        runs = len(self.program_runs())
        for path in (volume2 + "/..", "/etc", volume1 + "/docs"):
            with self.subTest(path=path):
                self.assertError(self.config_set(db_volume=path), "error_volume_not_found")
        self.assertEqual(len(self.program_runs()), runs)
        self.assertError(self.config_set(db_volume=volume2), "error_repomove")
        deadline = time.monotonic() + 10
        while len(self.program_runs()) == runs and time.monotonic() < deadline:
            time.sleep(0.05)
        start = self.program_runs()[runs]
        self.assertEqual((start["program"], start["argv"]), ("PELQVolChange", [volume1, volume2]))
        self.assertEqual(self.audit(8)[-1], [volume1, volume2])

    def test_profiles_created_listed_and_applied(self):
        with self.daemon("vesk_service.py") as service:
            reply = self.json_reply("", json_body={"action": "set_profile", "modify_profiles": [
                {"profile_id": -1, "profile_name": "office", "profile_desc": {"sync": "docs"},
                 "profile_applied": [{"user_id": 2}]}], "ids_to_remove": []})
            self.assertIs(reply["success"], True, reply)
            listed = self.json_reply("action=list_profile")
            self.assertEqual(listed["total"], 1, listed)
            office = listed["profile_list"][0]
            self.assertEqual((office["profile_name"], office["profile_desc"]), ("office", {"sync": "docs"}))
            self.assertEqual(office["profile_applied"], [{"user_id": 2, "user_name": "alice"}])
            # Applied to admin instead, and renamed.
            reply = self.json_reply("", json_body={"action": "set_profile", "modify_profiles": [
                {"profile_id": office["profile_id"], "profile_name": "office2", "profile_desc": [1],
                 "profile_applied": [{"user_id": 1}]}]})
            self.assertIs(reply["success"], True, reply)
            self.assertEqual(self.sql("user-db.sqlite", "SELECT p.name, rtrim(p.context, char(10)), u.name FROM profile_table p, "
                                      "profile_apply_table a, user_table u WHERE a.profile_id = p.id "
                                      "AND u.id = a.user_id"), [["office2", "[1]", "admin"]])
            self.assertEqual([r["value"]["cgi_action"] for r in service()], ["reload_profile"] * 2)
            self.assertError(self.json_reply("", user="alice", json_body={"action": "set_profile"}),
                             "err_admin_only")

    def test_load_extension_for_users(self):
        self.assertEqual(self.json_reply("action=load_extension", user="alice"),
                         {"success": True, "package_enabled": False, "service_enabled": False,
                          "user_enabled": False, "share_list": []})
        self.write_file("/var/packages/Tarnwell/enabled", "")
        for user in ("admin", "alice"):
            reply = self.json_reply("action=load_extension", user=user)
            self.assertEqual((reply["user_enabled"], reply["share_list"]), (True, [{"name": "docs"}]), reply)

    def test_zz_database_delete(self):
        volume1 = sample_root.volume_of(self.root)
        self.write_file("/var/packages/Tarnwell/enabled", "")
        reply = self.json_reply("", data="action=database_delete")
        self.assertError(reply, "err_sys")
        self.assertTrue(os.path.exists(os.path.join(volume1, "@tarnwell", "@sync", "user-db.sqlite")))
        os.remove(os.path.join(self.root, "var", "packages", "Tarnwell", "enabled"))
        status, _, _ = self.curl("action=database_delete")
        self.assertEqual(status, 405)
        self.assertEqual(self.json_reply("", data="action=database_delete"), {"success": True})
        self.assertFalse(os.path.exists(os.path.join(volume1, "@tarnwell")))
        self.assertTrue(os.path.exists(os.path.join(volume1, "docs")))
        etc = os.path.join(self.root, "var", "packages", "Tarnwell", "etc")
        self.assertFalse(os.path.exists(os.path.join(etc, "db-path.conf")))


if __name__ == "__main__":
    unittest.main()
