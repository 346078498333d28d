#!/usr/bin/env python3
"""restore_node through lighttpd while the synced folder changes under it:
a folder on the way swapped for a link, a folder appearing at the
destination, and items of a folder that is gone from disk. The restore is
held at a fixed point (its progress file's lock, which it takes after each
rebuilt item) while the test changes the disk; find, cmp and stat judge.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import base64
import os
import shutil
import subprocess
import unittest

import web_e2e_test as e2e
from web_e2e_test import OverHttp

# A restore of this many files is still rebuilding when the test looks.
FILES_IN_A_HELD_RESTORE = 100


class RestoreSafetyOverHttp(OverHttp, unittest.TestCase):
    def setUp(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        # Alice's home is hers, so that her access is never what refuses.
        os.chown(self.home_path(), 1025, -1)

    def seed_removed_tree(self, top):
        """A removed folder `top` of alice's home holding many files, in a
        live folder of hers (the test makes it on disk); its id."""
        nodes = [{"path": os.path.dirname(top), "dir": True, "uid": 1025, "versions": [{}]},
                 {"path": top, "dir": True, "removed": True, "uid": 1025, "mode": "0x750", "versions": [{}]}]
        nodes += [{"path": "%s/f%03d.txt" % (top, i), "removed": True, "uid": 1025,
                   "versions": [{"content": "file %d\n" % i}]} for i in range(FILES_IN_A_HELD_RESTORE)]
        return self.seed({"views": [{"view_id": 2, "nodes": nodes}]})["2"][top]

    def snapshot(self, top):
        """Every path below top with its type, size, owner and mode."""
        return subprocess.run(["find", top, "-printf", "%p %y %s %U %m\\n"], capture_output=True, text=True,
                              check=True).stdout

    def test_a_folder_swapped_for_a_link_while_a_restore_runs_leads_nowhere(self):
        # Alice restores her removed folder /proj/tree as "reports"; another
        # user's folder lies outside her home. It holds no "reports", so a
        # move that followed the link would put one there.
        tree = self.seed_removed_tree("/proj/tree")
        proj = self.home_path("proj")
        os.makedirs(proj)
        os.chown(proj, 1025, -1)
        victim = os.path.join(self.root, "volume1", "docs", "rs-victim")
        os.makedirs(victim)
        secret = os.path.join(victim, "secret.txt")
        with open(secret, "wb") as f:
            f.write(b"not alice's\n")
        before = self.snapshot(victim)

        with self.held_restore({"node_id": str(tree), "path": "/proj/tree", "is_dir": True}, "reports") as running:
            os.rename(proj, self.home_path("proj-moved"))
            os.symlink(victim, proj)
        reply = running.result()
        self.assertEqual(self.snapshot(victim), before)
        self.assertSameBytes(secret, b"not alice's\n")
        self.assertError(reply, "err_sys")
        self.assertEqual(os.listdir(self.home_path("proj-moved")), [])
        self.assertEqual(os.readlink(proj), victim)
        self.assertNoRestoreLeftovers()

    def test_a_folder_that_appears_at_the_destination_is_kept(self):
        tree = self.seed_removed_tree("/app/tree")
        app = self.home_path("app")
        os.makedirs(app)
        os.chown(app, 1025, -1)
        theirs = os.path.join(app, "tree", "synced.txt")
        sidecar = os.path.join(app, "@qovaea", "tree:QovaEAStream")

        with self.held_restore({"node_id": str(tree), "path": "/app/tree", "is_dir": True}, "tree") as running:
            # What a client's sync makes meanwhile: the folder, its file and
            # its sidecar.
            for path, data in ((theirs, b"from a client\n"), (sidecar, b"client ea\n")):
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            before = self.snapshot(app)
        self.assertError(running.result(), "restore_conflict")
        self.assertEqual(self.snapshot(app), before)
        self.assertSameBytes(theirs, b"from a client\n")
        self.assertSameBytes(sidecar, b"client ea\n")
        self.assertNoRestoreLeftovers()

    def test_a_file_and_a_folder_of_a_removed_folder_come_back(self):
        blob = os.urandom(80000)
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/gone", "dir": True, "removed": True, "uid": 1025, "mode": "0x750", "versions": [{}]},
            {"path": "/gone/blob.bin", "removed": True, "uid": 1025, "mode": "0x640",
             "versions": [{"content_base64": base64.b64encode(blob).decode()}]},
            {"path": "/gone/sub", "dir": True, "removed": True, "uid": 1025, "mode": "0x700", "versions": [{}]},
            {"path": "/gone/sub/note.txt", "removed": True, "uid": 1025, "mode": "0x600",
             "versions": [{"content": "note\n"}]}]}]})["2"]
        gone = self.home_path("gone")

        self.assertEqual(self.restore({"node_id": str(ids["/gone/blob.bin"]), "path": "/gone/blob.bin",
                                       "name": "blob.bin"}), {"success": True})
        self.assertSameBytes(os.path.join(gone, "blob.bin"), blob)
        self.assertEqual([self.owner_and_mode(os.path.join(gone, p)) for p in ("", "blob.bin")],
                         ["1025 750", "1025 640"])
        self.assertEqual(os.listdir(gone), ["blob.bin"])

        shutil.rmtree(gone)
        self.assertEqual(self.restore({"node_id": str(ids["/gone/sub"]), "path": "/gone/sub", "name": "sub",
                                       "is_dir": True}), {"success": True})
        self.assertSameBytes(os.path.join(gone, "sub", "note.txt"), b"note\n")
        self.assertEqual([self.owner_and_mode(os.path.join(gone, p)) for p in ("", "sub", "sub/note.txt")],
                         ["1025 750", "1025 700", "1025 600"])
        self.assertEqual(os.listdir(gone), ["sub"])
        self.assertNoRestoreLeftovers()

    def test_a_link_where_a_removed_folder_would_go_is_refused(self):
        self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/lost", "dir": True, "removed": True, "uid": 1025, "versions": [{}]},
            {"path": "/lost/x.txt", "removed": True, "uid": 1025, "versions": [{"content": "x\n"}]}]}]})
        # A folder of her own home and one outside it: neither is written.
        inside = self.home_path("inside")
        outside = os.path.join(self.root, "volume1", "docs", "rs-outside")
        for target in (inside, outside):
            os.makedirs(target)
            os.chown(target, 1025, -1)
            os.symlink(target, self.home_path("lost"))
            self.assertError(self.restore({"path": "/lost/x.txt", "name": "x.txt"}), "err_sys")
            self.assertEqual(os.listdir(target), [])
            self.assertEqual(os.readlink(self.home_path("lost")), target)
            os.remove(self.home_path("lost"))
        self.assertNoRestoreLeftovers()


if __name__ == "__main__":
    unittest.main()
