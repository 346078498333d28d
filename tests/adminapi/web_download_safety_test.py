#!/usr/bin/env python3
"""Downloads and restores behind lighttpd that must not reach further than
the caller may: a folder zip holds only what its caller may read, the
restore's working folder is never made through a link, and the scratch
folders of killed requests are removed by the next request while those of
running ones stay. Judged from outside with unzip, stat and the listing of
the scratch folders.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import base64
import concurrent.futures
import json
import os
import signal
import subprocess
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_e2e_test as e2e  # noqa: E402
from web_e2e_test import OverHttp  # noqa: E402

# Nodes of the folder whose download is caught while it runs: enough that
# rebuilding them takes a while on any machine.
BUSY_FILES = 200
# Generous bounds for a loaded machine.
WAIT_SECONDS = 120


class DownloadSafetyOverHttp(OverHttp, unittest.TestCase):
    def zip_listing(self, path):
        """The entry names of the zip at path; unzip -t must find it sound."""
        self.assertEqual(subprocess.run(["unzip", "-tq", path], capture_output=True).returncode, 0)
        out = subprocess.run(["unzip", "-Z1", path], capture_output=True, text=True, check=True).stdout
        return sorted(out.split())

    def nodeinfo_query(self, target, nodes):
        info = {"target": target, "nodes": nodes}
        return "action=download_nodes&nodeinfo=" + urllib.parse.quote(json.dumps(info))

    # -- a folder zip holds only what the caller may read ---------------------
    def test_folder_zip_of_a_user_leaves_out_what_she_may_not_read(self):
        self.with_cache_daemon()
        self.seed({"views": [{"view_id": 3, "nodes": [
            {"path": "/pub", "dir": True, "mode": "0x755", "versions": [{}]},
            {"path": "/pub/readme.txt", "mode": "0x644", "versions": [{"content": "readme\n"}]},
            {"path": "/pub/secret.txt", "mode": "0x600", "versions": [{"content": "root only\n"}]},
            {"path": "/pub/closed", "dir": True, "mode": "0x700", "versions": [{}]},
            {"path": "/pub/closed/inner.txt", "mode": "0x644", "versions": [{"content": "inner\n"}]}]}]})
        pub = os.path.join(self.root, "volume1", "docs", "pub")
        os.makedirs(os.path.join(pub, "closed"))
        for name, text, mode in (("readme.txt", "readme\n", 0o644), ("secret.txt", "root only\n", 0o600),
                                 ("closed/inner.txt", "inner\n", 0o644)):
            with open(os.path.join(pub, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(pub, name), mode)
        os.chmod(os.path.join(pub, "closed"), 0o700)
        # Alone, secret.txt is refused to her.
        status, _, body = self.curl(self.nodeinfo_query("@docs", [{"path": "/pub/secret.txt",
                                                                   "name": "secret.txt"}]), user="alice")
        self.assertEqual(json.loads(body)["errinfo"]["key"], "error_privilege_not_enough")

        folder = [{"path": "/pub", "name": "pub", "is_dir": True}]
        saved = os.path.join(self.root, "tmp", "safety-pub.zip")
        for user, entries in (("alice", ["readme.txt"]),
                              ("admin", ["closed/", "closed/inner.txt", "readme.txt", "secret.txt"])):
            status, _, body = self.curl(self.nodeinfo_query("@docs", folder), user=user)
            self.assertEqual(status, 200)
            with open(saved, "wb") as f:
                f.write(body)
            self.assertEqual(self.zip_listing(saved), entries, user)

    # -- Mac metadata sidecars ------------------------------------------------
    def test_download_holds_no_mac_metadata_sidecars(self):
        self.with_cache_daemon()
        mac = os.path.join(self.root, "tmp", "safety-mac.bin")
        subprocess.run([sys.executable, os.path.join(e2e.SOURCE, "tests", "peers", "appledouble.py"), "build",
                        json.dumps({"finder_info": "54455854" + "00" * 28, "fork": "0badcafe",
                                    "attrs": [["user.tag", "6869"]]}), mac], check=True)
        self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/macdl", "dir": True, "uid": 1025, "versions": [{"mac_attr": {"content_file": mac}}]},
            {"path": "/macdl/sub", "dir": True, "uid": 1025, "versions": [{"mac_attr": {"content_file": mac}}]},
            {"path": "/macdl/sub/doc.txt", "uid": 1025, "versions": [
                {"content": "with metadata\n", "mac_attr": {"content_file": mac}}]}]}]})
        os.makedirs(self.home_path("macdl", "sub"))
        subprocess.run(["chown", "-R", "1025", self.home_path("macdl")], check=True)

        saved = self.download([{"path": "/macdl", "name": "macdl", "is_dir": True}])
        self.assertEqual(self.zip_listing(saved), ["sub/", "sub/doc.txt"])
        saved = self.download([{"path": "/macdl/sub/doc.txt", "name": "doc.txt"}])
        self.assertSameBytes(saved, b"with metadata\n")
        saved = self.download([{"path": "/macdl/sub", "name": "sub", "is_dir": True},
                               {"path": "/macdl/sub/doc.txt", "name": "doc.txt"}])
        self.assertEqual(self.zip_listing(saved), ["doc.txt", "sub/", "sub/doc.txt"])

    # -- the restore's working folder -----------------------------------------
    def test_restore_refuses_a_link_planted_as_its_working_folder(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/xa", "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/xa/f.txt", "removed": True, "uid": 1025, "versions": [{"content": "back\n"}]}]}]})
        os.makedirs(self.home_path("xa"))
        os.chown(self.home_path("xa"), 1025, -1)
        elsewhere = os.path.join(self.root, "volume1", "media")
        before = sorted(os.listdir(elsewhere))
        node = {"path": "/xa/f.txt", "name": "f.txt"}
        for planted, real in (("@xadir", None), (os.path.join("@xadir", "@tmp"), "@xadir")):
            with self.subTest(planted=planted):
                if real:
                    os.makedirs(self.home_path(real), exist_ok=True)
                os.symlink(elsewhere, self.home_path(planted))
                try:
                    self.assertError(self.restore(node), "err_sys")
                    self.assertTrue(os.path.islink(self.home_path(planted)))
                    self.assertEqual(sorted(os.listdir(elsewhere)), before)
                    self.assertFalse(os.path.exists(self.home_path("xa", "f.txt")))
                finally:
                    os.remove(self.home_path(planted))
        # Without the link the same restore goes through.
        self.assertEqual(self.restore(node), {"success": True})
        self.assertSameBytes(self.home_path("xa", "f.txt"), b"back\n")

    # -- scratch folders of killed and of running downloads -------------------
    def adminapi_pids(self):
        """The adminapi processes this class's lighttpd runs now (other test
        files run their own at the same time)."""
        real = os.path.realpath(e2e.ADMINAPI)
        pids = set()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open("/proc/%s/stat" % entry) as f:
                        parent = int(f.read().rpartition(")")[2].split()[1])
                    if parent == self.server.proc.pid and os.path.realpath("/proc/%s/exe" % entry) == real:
                        pids.add(int(entry))
                except (OSError, ValueError, IndexError):
                    pass
        return pids

    def caught_download(self, pool, query, known_folders):
        """Starts the download `query` and stops it (SIGSTOP) while it
        builds in its scratch folder; its pid, its folder and its future.
        A download that ends before it is caught is started again."""
        scratch = os.path.join(self.root, "volume1", "@tmp")
        for _ in range(5):
            running = pool.submit(self.curl_raw, query)
            deadline = time.monotonic() + WAIT_SECONDS
            while not running.done() and time.monotonic() < deadline:
                folders = set(os.listdir(scratch)) - known_folders if os.path.isdir(scratch) else set()
                pids = self.adminapi_pids()
                if folders and len(pids) == 1:
                    pid = pids.pop()
                    os.kill(pid, signal.SIGSTOP)
                    folders = set(os.listdir(scratch)) - known_folders
                    if len(folders) == 1:
                        return pid, os.path.join(scratch, folders.pop()), running
                    os.kill(pid, signal.SIGCONT)  # caught while removing its folder
                time.sleep(0.005)
            running.result(timeout=WAIT_SECONDS)
        self.fail("no download was caught while it ran")

    def curl_raw(self, query):
        """Status and body of a download as curl got them; (None, b"") when
        the response was cut off."""
        try:
            status, _, body = self.curl(query, user="alice", max_seconds=WAIT_SECONDS)
            return status, body
        except subprocess.CalledProcessError:
            return None, b""

    def test_next_download_removes_the_folder_of_a_killed_one_only(self):
        self.with_cache_daemon()
        nodes = [{"path": "/busy", "dir": True, "uid": 1025, "versions": [{}]}]
        nodes += [{"path": "/busy/f%03d.bin" % i, "uid": 1025,
                   "versions": [{"content_base64": base64.b64encode(os.urandom(1024)).decode()}]}
                  for i in range(BUSY_FILES)]
        nodes.append({"path": "/small.txt", "uid": 1025, "versions": [{"content": "small\n"}]})
        self.seed({"views": [{"view_id": 2, "nodes": nodes}]})
        os.makedirs(self.home_path("busy"))
        subprocess.run(["chown", "-R", "1025", self.home_path("busy")], check=True)
        busy = self.nodeinfo_query("alice", [{"path": "/busy", "name": "busy", "is_dir": True}])
        small = [{"path": "/small.txt", "name": "small.txt"}]
        scratch = os.path.join(self.root, "volume1", "@tmp")
        os.makedirs(scratch, exist_ok=True)
        before = set(os.listdir(scratch))

        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            killed_pid, killed_folder, killed = self.caught_download(pool, busy, before)
            os.kill(killed_pid, signal.SIGKILL)
            killed.result(timeout=WAIT_SECONDS)  # whatever lighttpd made of the cut-off response
            self.assertTrue(os.path.isdir(killed_folder), "the killed download left its folder")

            held_pid, held_folder, held = self.caught_download(
                pool, busy, before | {os.path.basename(killed_folder)})
            try:
                self.assertSameBytes(self.download(small), b"small\n")
                self.assertFalse(os.path.exists(killed_folder), "the next download removed it")
                self.assertTrue(os.path.isdir(held_folder), "a running download's folder stays")
            finally:
                os.kill(held_pid, signal.SIGCONT)
            status, body = held.result(timeout=WAIT_SECONDS)
            self.assertEqual(status, 200)
        saved = os.path.join(self.root, "tmp", "safety-busy.zip")
        with open(saved, "wb") as f:
            f.write(body)
        self.assertEqual(len(self.zip_listing(saved)), BUSY_FILES)
        for _ in range(WAIT_SECONDS * 10):  # it removes its folder after the response
            if not os.path.exists(held_folder):
                break
            time.sleep(0.1)
        self.assertFalse(os.path.exists(held_folder))


if __name__ == "__main__":
    unittest.main()
