#!/usr/bin/env python3
"""The package's fixed names in /tmp through lighttpd, on a sample root
whose tmp is 1777 as on the appliance: alice (uid 1025, run with setpriv)
comes first to each name. Her link, her files (one under her shared flock),
her folder change nothing a request does: the user database's and the
settings' lock files become root's own 0600 files, her repository-move
marker and her freeze list mean nothing and stay, her restore progress
record is no restore. Nor does her program that puts her file back at a
name whenever it is free, nor her process that took a killed restore's pid.
find, stat, cmp and her own failed opens judge.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import contextlib
import os
import signal
import subprocess
import sys
import time
import unittest

from web_e2e_test import OverHttp

ALICE = ["setpriv", "--reuid=1025", "--regid=100", "--clear-groups"]
# A request that opens the stores (the user database under its lock).
STORE_ACTION = "action=config_load"
# alice's program: puts a file of hers back at each name given whenever the
# name is free, as fast as it can; says "ready" once it runs.
REPLANTER = """
import os, sys
print("ready", flush=True)
while True:
    for path in sys.argv[1:]:
        try:
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644))
        except OSError:
            pass
"""
# Copies of her program that run at once (more chances to be first).
REPLANTERS = 2
# Requests (and restores) made one after another while her program runs.
REPLANTED_REQUESTS = 12
REPLANTED_RESTORES = 20
# Spawns tried for her process to get a given pid (others on the machine
# may take it first).
PID_TRIES = 500
# Polls of the batch progress, POLL_PAUSE_SECONDS apart, before a test gives
# up: the child counts the users, or ends, within a few of them.
POLLS = 300
POLL_PAUSE_SECONDS = 0.05
# alice's segment at the batch progress key (ftok of the key file, 'S'),
# 0644, holding a progress of her own; prints the key and its id.
HER_SEGMENT = r"""
import ctypes, sys
libc = ctypes.CDLL(None, use_errno=True)
libc.shmat.restype = ctypes.c_void_p
key = libc.ftok(sys.argv[1].encode(), ord("S"))
IPC_CREAT, IPC_EXCL = 0o1000, 0o2000
shm = libc.shmget(key, ctypes.c_size_t(1024), IPC_CREAT | IPC_EXCL | 0o644)
address = libc.shmat(shm, None, 0) if shm >= 0 else None
if key == -1 or shm < 0 or address in (None, ctypes.c_void_p(-1).value):
    sys.exit("no segment: errno %d" % ctypes.get_errno())
ctypes.memmove(address, b"disabling 7 7\0", 14)
print(key & 0xffffffff, shm)
"""


class TmpFilesOverHttp(OverHttp, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        os.chmod(cls.root, 0o755)
        os.chmod(os.path.join(cls.root, "tmp"), 0o1777)

    def tmp(self, name):
        return os.path.join(self.root, "tmp", name)

    def as_alice(self, *command):
        """Runs command as alice; its exit status."""
        return subprocess.run(ALICE + list(command), capture_output=True).returncode

    def as_alice_ok(self, script):
        self.assertEqual(self.as_alice("sh", "-c", script), 0, script)

    @contextlib.contextmanager
    def her_flock(self, path):
        """alice makes the file at path (hers, when nothing is there) and
        holds a shared flock on it for the body of the with; yields its
        inode."""
        holder = subprocess.Popen(ALICE + ["flock", "-s", path, "-c", "stat -c %i " + path + "; cat >/dev/null"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            inode = holder.stdout.readline().strip()
            self.assertTrue(inode.isdigit(), "alice could not hold the file")
            yield int(inode)
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()

    @contextlib.contextmanager
    def her_replanter(self, *paths):
        """REPLANTERS copies of alice's REPLANTER at paths for the body of
        the with."""
        racers = [subprocess.Popen(ALICE + [sys.executable, "-c", REPLANTER] + list(paths),
                                   stdout=subprocess.PIPE, text=True) for _ in range(REPLANTERS)]
        try:
            for racer in racers:
                self.assertEqual(racer.stdout.readline(), "ready\n")
            yield
        finally:
            for racer in racers:
                racer.kill()
                racer.wait()
                racer.stdout.close()

    def process_of_alice_at(self, pid):
        """A sleeping process of alice's with the pid `pid` (free): the
        kernel's last pid is set to pid - 1 before each spawn. None when
        other processes kept taking it first."""
        for _ in range(PID_TRIES):
            with open("/proc/sys/kernel/ns_last_pid", "w") as f:
                f.write(str(pid - 1))
            hers = subprocess.Popen(ALICE + ["sleep", "600"])
            if hers.pid == pid:
                return hers
            hers.kill()
            hers.wait()
        return None

    def remove(self, path):
        if os.path.isdir(path) and not os.path.islink(path):
            subprocess.run(["rm", "-rf", path], check=True)
        elif os.path.lexists(path):
            os.remove(path)

    def assertRootsOwnPrivateFile(self, path):
        self.assertEqual(subprocess.run(["stat", "-c", "%F %u %a", path], capture_output=True, text=True,
                                        check=True).stdout, "regular empty file 0 600\n")
        self.assertNotEqual(self.as_alice("cat", path), 0, "alice can open it")

    def snapshot(self, path):
        return subprocess.run(["find", path, "-printf", "%p %y %U %s\\n"], capture_output=True, text=True,
                              check=True).stdout

    def test_the_user_database_lock_file_is_roots_whatever_alice_put_there(self):
        lock = self.tmp("user-mgr-lock-file")
        # A root folder alice cannot write, where a file would be loaded as root.
        loaded = os.path.join(self.root, "etc", "loaded-as-root")
        self.remove(lock)
        self.as_alice_ok("ln -s %s %s" % (loaded, lock))
        self.assertTrue(self.json_reply(STORE_ACTION)["success"])
        self.assertFalse(os.path.lexists(loaded), "made through her link")
        self.assertRootsOwnPrivateFile(lock)

        # Her own file under her shared flock: the request is not held
        # (curl's bound would end it), and her file is no longer the lock.
        self.remove(lock)
        with self.her_flock(lock) as hers:
            self.assertTrue(self.json_reply(STORE_ACTION, max_seconds=60)["success"])
            self.assertNotEqual(os.stat(lock).st_ino, hers)
            self.assertRootsOwnPrivateFile(lock)
            self.assertTrue(self.json_reply(STORE_ACTION, max_seconds=60)["success"])

    def test_a_repository_move_marker_of_alice_means_nothing(self):
        marker = self.tmp("sf_repo_mv")
        self.addCleanup(self.remove, marker)
        for plant in ("touch %s" % marker, "mkdir %s" % marker):
            with self.subTest(plant=plant):
                self.remove(marker)
                self.as_alice_ok(plant)
                for query in ("action=user_check", STORE_ACTION):
                    reply = self.json_reply(query)
                    self.assertNotEqual(reply.get("errinfo", {}).get("key"), "error_repomove", reply)
                self.assertTrue(os.path.lexists(marker))

    def test_a_freeze_list_of_alice_freezes_nothing_and_is_not_removed(self):
        self.addCleanup(self.stop_package_daemons)
        self.set_enable_status("done")
        listed, older = self.tmp("pelq_diskfull_freeze_2"), self.tmp("pelq_diskfull_freeze")
        for path in (listed, older):
            self.addCleanup(self.remove, path)
            self.remove(path)
        self.as_alice_ok("echo 0 > %s" % listed)
        self.assertEqual(self.json_reply("action=tarnwl_load", user="alice")["items"]["pelq_freeze"], False)
        self.assertEqual(self.json_reply("action=user_check"), {"success": True})

        # Her trees at both names: the resume leaves them as they are.
        self.remove(listed)
        for path in (listed, older):
            self.as_alice_ok("mkdir %s && echo 0 > %s/keep" % (path, path))
        before = self.snapshot(listed) + self.snapshot(older)
        self.assertEqual(self.resume(), {"success": True})
        self.assertEqual(self.snapshot(listed) + self.snapshot(older), before)

    def test_her_flock_on_a_freeze_list_holds_no_status_page(self):
        """A list an older build made 0644, which alice opened and holds a
        shared flock on while the freeze is on: "tarnwl_load" answers the
        administrator and her (curl's bound would end one that waited), and
        the list becomes root's alone."""
        self.set_enable_status("done")
        listed = self.tmp("pelq_diskfull_freeze_2")
        self.addCleanup(self.remove, listed)
        self.remove(listed)
        with open(listed, "w") as f:
            f.write("0\n")
        os.chmod(listed, 0o644)
        with self.her_flock(listed):
            for user in ("admin", "alice"):
                with self.subTest(user=user):
                    items = self.json_reply("action=tarnwl_load", user=user, max_seconds=60)["items"]
                    self.assertEqual((items["pelq_freeze"], items["freeze_volume_id"]), (True, [1]))
        self.assertEqual(subprocess.run(["stat", "-c", "%u %a", listed], capture_output=True, text=True,
                                        check=True).stdout, "0 600\n")
        self.assertNotEqual(self.as_alice("cat", listed), 0, "alice can open it")

    def test_her_segment_at_the_batch_key_hides_no_batch(self):
        """alice computes the batch progress key from root's key file and
        makes her segment there first: the batch removes it, publishes in
        root's own 0600 segment, and her polls report the running batch."""
        key_file = self.tmp("pelq_batch_shm")
        self.json_reply("action=batch_all_polling")  # root's key file
        made = subprocess.run(ALICE + [sys.executable, "-c", HER_SEGMENT, key_file], capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        key, hers = (int(word) for word in made.stdout.split())
        self.addCleanup(subprocess.run, ["ipcrm", "-m", str(hers)], capture_output=True)
        # The cache daemon holds the batch at its first user until it goes.
        with self.daemon("memokeepd.py", "--mode=get_user=stall", "--stall-seconds=600"):
            self.assertEqual(self.json_reply("", json_body={"action": "batch_all_action", "enable": True,
                                                            "usertype": "local", "query": ""}),
                             {"batch_all_status": "enabling", "success": True})
            for _ in range(POLLS):  # until the child has counted the users
                reply = self.json_reply("action=batch_all_polling", user="alice")
                if reply.get("total"):
                    break
                time.sleep(POLL_PAUSE_SECONDS)
            self.assertEqual((reply["batch_all_status"], reply.get("progress")), ("enabling", 0), reply)
            segments = subprocess.run(["ipcs", "-m"], capture_output=True, text=True, check=True).stdout
            at_key = [line.split() for line in segments.splitlines() if line.startswith("0x%08x " % key)]
            self.assertEqual([(s[2], s[3]) for s in at_key], [("root", "600")])
            self.assertNotEqual(int(at_key[0][1]), hers)
        for _ in range(POLLS):  # the batch ends once the cache daemon is gone
            if self.json_reply("action=batch_all_polling")["batch_all_status"] == "idle":
                break
            time.sleep(POLL_PAUSE_SECONDS)

    def test_the_settings_lock_is_roots_whatever_alice_put_there(self):
        lock = self.tmp("tarnwell-config-lock")
        outside = os.path.join(self.root, "etc", "made-through-her-link")
        self.addCleanup(self.remove, lock)
        for count, plant in ((11, "ln -s %s %s" % (outside, lock)), (12, "touch %s" % lock)):
            with self.subTest(plant=plant):
                self.remove(lock)
                self.as_alice_ok(plant)
                self.assertTrue(self.json_reply("", data="action=config_set&version_values=%d" % count)["success"])
                self.assertEqual(self.json_reply("action=config_load")["rotate_count"], count)
                self.assertFalse(os.path.lexists(outside), "made through her link")
                self.assertRootsOwnPrivateFile(lock)

        # Her file under her shared flock holds no request back (curl's
        # bound would end one that waited).
        self.remove(lock)
        with self.her_flock(lock):
            reply = self.json_reply("", data="action=config_set&version_values=13", max_seconds=60)
            self.assertTrue(reply["success"], reply)
            self.assertEqual(self.json_reply("action=config_load")["rotate_count"], 13)
            self.assertRootsOwnPrivateFile(lock)

    def test_the_restore_progress_of_alice_stops_no_restore(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        progress = self.tmp("pelq_restore_progress")
        outside = os.path.join(self.root, "etc", "made-through-her-link")
        self.addCleanup(self.remove, progress)
        versions = [{"sync_id": 631, "content": "older\n"}, {"sync_id": 632, "content": "newer\n"}]
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/rs38", "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/rs38/f.txt", "uid": 1025, "mode": "0x644", "versions": versions}]}]})["2"]
        folder = self.home_path("rs38")
        os.makedirs(folder)
        self.addCleanup(self.remove, folder)
        target = os.path.join(folder, "f.txt")
        node = {"node_id": str(ids["/rs38/f.txt"]), "sync_id": "631", "name": "f.txt"}
        # Her record names a running restore (this test).
        record = "status = 1\ntotal = 40\ncurrent = 7\npid = %d\n" % os.getpid()
        plants = (("her record", "printf '%s' > %s" % (record, progress)),
                  ("her link", "ln -s %s %s" % (outside, progress)))
        for what, plant in plants:
            for held in (False, True) if what == "her record" else (False,):
                with self.subTest(what=what, held=held):
                    with open(target, "w") as f:
                        f.write("newer\n")
                    subprocess.run(["chown", "-R", "1025", folder], check=True)
                    self.remove(progress)
                    self.as_alice_ok(plant)
                    with self.her_flock(progress) if held else contextlib.nullcontext():
                        self.assertEqual(self.json_reply("action=restore_polling", user="alice", max_seconds=60),
                                         {"success": True})
                        self.assertEqual(self.restore(node, max_seconds=60), {"success": True})
                        self.assertSameBytes(target, b"older\n")
                    self.assertFalse(os.path.lexists(outside), "made through her link")
                    self.assertFalse(os.path.lexists(progress), "the restore left a progress file")


    def test_her_replanting_program_fails_no_store_or_settings_request(self):
        locks = [self.tmp("user-mgr-lock-file"), self.tmp("tarnwell-config-lock")]
        for lock in locks:
            self.addCleanup(self.remove, lock)
            self.remove(lock)
        failed = []
        with self.her_replanter(*locks):
            for i in range(REPLANTED_REQUESTS):
                count = 20 + i
                for query, data in ((None, "action=config_set&version_values=%d" % count), (STORE_ACTION, None)):
                    # The names free again, as after a boot: her program is first.
                    for lock in locks:
                        self.remove(lock)
                    reply = self.json_reply(query or "", data=data, max_seconds=60)
                    if not reply["success"] or reply.get("rotate_count", count) != count:
                        failed.append(reply)
        self.assertEqual(len(failed), 0, "failed %d of %d requests: %s" % (len(failed), 2 * REPLANTED_REQUESTS,
                                                                          failed[:1]))
        self.assertTrue(self.json_reply("", data="action=config_set&version_values=19")["success"])
        for lock in locks:
            self.assertRootsOwnPrivateFile(lock)

    def seed_restorable_file(self, folder):
        """alice's file <folder>/f.txt, on disk "newer", stored with an
        older version; the node to restore that version."""
        versions = [{"sync_id": 641, "content": "older\n"}, {"sync_id": 642, "content": "newer\n"}]
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/" + folder, "dir": True, "uid": 1025, "versions": [{}]},
            {"path": "/%s/f.txt" % folder, "uid": 1025, "mode": "0x644", "versions": versions}]}]})["2"]
        os.makedirs(self.home_path(folder))
        self.addCleanup(self.remove, self.home_path(folder))
        with open(self.home_path(folder, "f.txt"), "w") as f:
            f.write("newer\n")
        subprocess.run(["chown", "-R", "1025", self.home_path(folder)], check=True)
        return {"node_id": str(ids["/%s/f.txt" % folder]), "sync_id": "641", "name": "f.txt"}

    def test_her_replanting_program_at_the_progress_name_fails_no_restore(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        progress = self.tmp("pelq_restore_progress")
        self.addCleanup(self.remove, progress)
        node = self.seed_restorable_file("rp42")
        self.remove(progress)
        with self.her_replanter(progress):
            replies = [self.restore(node, max_seconds=60) for _ in range(REPLANTED_RESTORES)]
        failed = [reply for reply in replies if reply != {"success": True}]
        self.assertEqual(len(failed), 0, "failed %d of %d restores: %s" % (len(failed), REPLANTED_RESTORES,
                                                                          failed[:1]))
        self.assertSameBytes(self.home_path("rp42", "f.txt"), b"older\n")

    def test_a_killed_restore_whose_pid_alice_took_stops_no_restore(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        top = "/k42/tree"
        nodes = [{"path": "/k42", "dir": True, "uid": 1025, "versions": [{}]},
                 {"path": top, "dir": True, "removed": True, "uid": 1025, "mode": "0x750", "versions": [{}]}]
        nodes += [{"path": "%s/f%02d.txt" % (top, i), "removed": True, "uid": 1025,
                   "versions": [{"content": "file %d\n" % i}]} for i in range(20)]
        tree = self.seed({"views": [{"view_id": 2, "nodes": nodes}]})["2"][top]
        os.makedirs(self.home_path("k42"))
        os.chown(self.home_path("k42"), 1025, -1)
        self.addCleanup(self.remove, self.home_path("k42"))
        node = {"node_id": str(tree), "path": top, "is_dir": True}

        # alice's restore, held at a progress write once it has rebuilt an
        # item, is killed right there; the web server answers what it will.
        killed = None
        with contextlib.suppress(AssertionError, subprocess.CalledProcessError):
            with self.held_restore(node, "first"):
                killed = self.flock_pid(os.stat(self.tmp("pelq_restore_progress")), waiting=True)
                os.kill(killed, signal.SIGKILL)
        self.assertIsNotNone(killed, "the restore was not held")
        for _ in range(1000):
            if not os.path.exists("/proc/%d" % killed):
                break
            time.sleep(0.01)
        hers = self.process_of_alice_at(killed)
        self.assertIsNotNone(hers, "alice's process did not get the pid")
        self.addCleanup(hers.wait)
        self.addCleanup(hers.kill)

        # The administrator's restore in a shared folder.
        readme, docs_node = self.seed_docs_file("k42.txt", 651)
        self.assertEqual(self.restore(docs_node, user="admin", target="@docs", max_seconds=60), {"success": True})
        self.assertSameBytes(readme, b"old readme\n")
        self.assertFalse(os.path.exists(self.home_path("k42", "first")))


if __name__ == "__main__":
    unittest.main()
