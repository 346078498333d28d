#!/usr/bin/env python3
"""The package's stores and sync folders through lighttpd, as ordinary
users meet them.

alice (uid 1025), in processes of her own, tries to open every entry below
the package data folder "@tarnwell": on the sample appliance (stores,
repository objects and views seeded as the sync server writes them, then
used by requests), and in a fresh data folder that its installer left open
to everyone, after adminapi and sweepd made their stores there (sweepd
still running, so the -wal and -shm files are there too). She opens
nothing; stat judges every folder root's 0700 and every file root's 0600.

old (uid 1026), whose home is hers, renames a root-only folder of her home
to "Tarnwell" before the administrator enables her: the enabling fails,
the sync server is told nothing and her home stays as it was.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import json
import os
import shutil
import signal
import stat
import subprocess
import time
import unittest

import web_e2e_test as e2e
from web_e2e_test import OverHttp
from web_user_attack_test import disk_digest
import sample_root  # noqa: E402 (on the path web_e2e_test sets)

ALICE = sample_root.USERS["alice"]
OLD = sample_root.USERS["old"]
USERS_GID = 100
# A Python the users may run (the tests' own may lie in root's home).
USER_PYTHON = "/usr/bin/python3"
# Tries to open each path of a JSON list on standard input; prints those it could.
TRY_OPEN = """
import json, os, sys
opened = []
for path in json.load(sys.stdin):
    try:
        os.close(os.open(path, os.O_RDONLY | os.O_NONBLOCK))
        opened.append(path)
    except OSError:
        pass
print(json.dumps(opened))
"""
# Bound on the waits for sweepd's stores and for its end (polled).
SWEEPD_WAITS = 1000


def everything_below(top):
    """top and every entry below it."""
    paths = [top]
    for folder, dirs, names in os.walk(top):
        paths += [os.path.join(folder, n) for n in dirs + names]
    return paths


class StoreModesOverHttp(OverHttp, unittest.TestCase):
    TREES = True
    HOME_USER = True  # the root is 0755, as "/" on an appliance

    def opened_by_alice(self, paths):
        out = subprocess.run([USER_PYTHON, "-c", TRY_OPEN], input=json.dumps(paths), user=ALICE,
                             group=USERS_GID, extra_groups=[], capture_output=True, text=True, check=True).stdout
        return json.loads(out)

    def assertRootsAlone(self, data_folder):
        """alice opens nothing below data_folder; every folder is root's
        0700 and every file root's 0600 (stat judges)."""
        paths = everything_below(data_folder)
        self.assertEqual(self.opened_by_alice(paths), [])
        wrong = []
        for path in paths:
            st = os.lstat(path)
            want = 0o700 if stat.S_ISDIR(st.st_mode) else 0o600
            if not (stat.S_ISDIR(st.st_mode) or stat.S_ISREG(st.st_mode)) or st.st_uid != 0 or \
                    stat.S_IMODE(st.st_mode) != want:
                wrong.append("%s %o uid %d" % (path, st.st_mode, st.st_uid))
        self.assertEqual(wrong, [])
        return paths

    def test_alice_opens_nothing_of_the_sample_appliances_stores(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        # Requests that open (and write) the stores.
        self.assertIs(self.json_reply("action=log_enum&share_type=all&limit=10", user="alice")["success"], True)
        self.assertEqual(self.json_reply("", json_body={"action": "rotate_cnt_set", "rotate_cnt": 4,
                                                        "share_names": ["docs"]}), {"success": True})
        paths = self.assertRootsAlone(os.path.dirname(self.sync_root))
        relative = [os.path.relpath(p, self.sync_root) for p in paths]
        # What she was after: the view and file stores, the user database
        # and the repository's objects.
        for wanted in ("view/2/view-db.sqlite", "file/sf-2/file-db.sqlite", "user-db.sqlite", "log-db.sqlite"):
            self.assertIn(wanted, relative)
        self.assertTrue(any(r.startswith("repo/") and os.path.isfile(os.path.join(self.sync_root, r))
                            for r in relative), relative)

    # -- a fresh data folder -----------------------------------------------------
    def use_database_volume(self, volume):
        """db-path.conf names `volume` until the test ends."""
        conf = os.path.join(self.root, "var", "packages", "Tarnwell", "etc", "db-path.conf")
        with open(conf) as f:
            before = f.read()

        def put_back():
            with open(conf, "w") as f:
                f.write(before)
        self.addCleanup(put_back)
        with open(conf, "w") as f:
            f.write('db-vol="%s"\n' % volume)

    def start_sweepd(self, sync_root):
        subprocess.run([e2e.SWEEPD, sync_root], check=True, env=dict(os.environ, TARNWELL_ROOT=self.root))
        self.addCleanup(self.stop_package_daemons)
        for _ in range(SWEEPD_WAITS):
            if self.daemon_pid("sweepd") and all(os.path.exists(os.path.join(sync_root, name)) for name in (
                    "syncfolder-db.sqlite-wal", "syncfolder-db.sqlite-shm", "log-db.sqlite-wal",
                    "log-db.sqlite-shm")):
                return
            time.sleep(0.01)
        self.fail("sweepd did not open its stores")

    def test_alice_opens_nothing_in_a_fresh_data_folder_after_adminapi_and_sweepd(self):
        volume = os.path.join(self.root, "volume2")
        data_folder = os.path.join(volume, "@tarnwell")
        sync_root = os.path.join(data_folder, "@sync")
        self.addCleanup(shutil.rmtree, volume, True)
        os.makedirs(sync_root)
        for folder in (volume, data_folder, sync_root):
            os.chmod(folder, 0o755)  # as an installer may leave them
        self.use_database_volume(volume)
        self.set_enable_status("done")
        rotate = {"action": "rotate_cnt_set", "rotate_cnt": 4, "share_names": ["homes"]}
        self.assertEqual(self.json_reply("", json_body=rotate), {"success": True})
        self.start_sweepd(sync_root)
        self.assertEqual(self.json_reply("", json_body=dict(rotate, rotate_cnt=6)), {"success": True})
        self.assertEqual(self.sql_at(sync_root, "user-db.sqlite",
                                     "SELECT rotate_cnt FROM customized_rotate_cnt_table"), [["6"]])
        paths = self.assertRootsAlone(data_folder)
        self.assertIn(os.path.join(sync_root, "log-db.sqlite-wal"), paths)

    def sql_at(self, sync_root, db, query):
        out = subprocess.run(["sqlite3", "-readonly", os.path.join(sync_root, db), query],
                             capture_output=True, check=True, text=True).stdout
        return [line.split("|") for line in out.splitlines()]

    # -- a folder at "<home>/Tarnwell" that is not hers -----------------------------
    def test_a_root_folder_she_renamed_to_tarnwell_fails_her_enabling(self):
        home = os.path.join(self.root, "volume1", "homes", "old")
        os.makedirs(home)
        self.addCleanup(shutil.rmtree, home, True)
        os.chown(home, OLD, USERS_GID)
        # A folder root keeps in her home for itself, with a root-only file.
        roots = os.path.join(home, "@roots")
        os.mkdir(roots, 0o700)
        with open(os.path.join(roots, "secret"), "w") as f:
            f.write("root's\n")
        os.chmod(os.path.join(roots, "secret"), 0o600)
        subprocess.run(["mv", roots, os.path.join(home, "Tarnwell")], user=OLD, group=USERS_GID, extra_groups=[],
                       check=True)
        before = disk_digest(home)
        users = self.sql("user-db.sqlite", "SELECT name FROM user_table ORDER BY id")
        save = {"action": "privilege_save", "usertype": "local", "priv": [{"user_name": "old", "user_enable": True}]}
        with self.daemon("mirrord.py") as mirrord, self.daemon("peerlinkd.py"):
            reply = self.json_reply("", json_body=save)
            self.assertEqual(mirrord(), [])
        self.assertError(reply, "err_enable_user_fail")
        self.assertEqual(disk_digest(home), before)
        self.assertEqual(self.sql("user-db.sqlite", "SELECT name FROM user_table ORDER BY id"), users)


if __name__ == "__main__":
    unittest.main()
