#!/usr/bin/env python3
"""restore_node through lighttpd in a shared folder whose root every user
may write (no sticky bit): alice (uid 1025) trades her folder for bob's
(uid 1027) at the moment a restore's working folder appears
(scratch_racer.py --exchange-with, run as her), and restores a folder of
bob's that holds a file she may not read. Judged from outside: a digest of
every entry of bob's folders, and what alice can read as herself.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import unittest

from web_e2e_test import OverHttp, SOURCE
from web_user_attack_test import RACER, RACER_SECONDS, USER_PYTHON, disk_digest

ALICE = 1025
BOB = 1027
GROUP = 100
# Restores per way of attack.
TRIES = 6
# Bob's file: large enough that its rebuild outlasts the racer's reaction.
BOB_BYTES = b"bob's report, not alice's\n" * 40000
ALICE_BYTES = b"alice's own notes\n" * 40000
APPLEDOUBLE_PEER = os.path.join(SOURCE, "tests", "peers", "appledouble.py")
SECRET_FORK = "5ec2e7f02c"
SECRET_ATTR = "5345435245545f41545452"  # "SECRET_ATTR"


class RestoreDestinationOverHttp(OverHttp, unittest.TestCase):
    def setUp(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        # As "/" on an appliance: everyone may pass through to the shares.
        os.chmod(self.root, 0o755)
        self.docs = os.path.join(self.root, "volume1", "docs")
        # A shared folder whose root every user may write, without the
        # sticky bit: anyone may rename anyone's folders in it.
        os.chmod(self.docs, 0o777)
        self.addCleanup(os.chmod, self.docs, 0o755)

    # -- her steps and what she can read ---------------------------------------
    def as_alice(self, *argv, check=True):
        return subprocess.run(argv, user=ALICE, group=GROUP, extra_groups=[], capture_output=True,
                              check=check).stdout

    def readable_by_alice(self, top):
        """The bytes of every file below top that alice can read, as she reads them."""
        self.as_alice("test", "-x", top)  # she reaches it: what she cannot read is closed to her itself
        listing = self.as_alice("find", top, "-type", "f", "-print0", check=False)
        out = b""
        for path in filter(None, listing.split(b"\0")):
            out += self.as_alice("cat", path, check=False)
        return out

    def assertNoDocsLeftovers(self):
        self.assertEqual(os.listdir(os.path.join(self.docs, "@xadir", "@tmp")), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "pelq_restore_progress")))

    def folder(self, name, uid, mode, files=()):
        """A fresh folder of the docs share, owned by uid, with files {name: bytes}."""
        path = os.path.join(self.docs, name)
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        for file_name, data in files:
            with open(os.path.join(path, file_name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(path, file_name), uid, GROUP)
            os.chmod(os.path.join(path, file_name), 0o644)
        os.chown(path, uid, GROUP)
        os.chmod(path, mode)
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def exchanged_while_restoring(self, node, user, first, second):
        """user's restore of node into the docs share while alice's racer
        trades first and second the moment its working folder appears; the
        reply and whether the racer acted."""
        scratch = os.path.join(self.docs, "@xadir", "@tmp")
        racer = subprocess.Popen([USER_PYTHON, RACER, scratch, first, "--exchange-with", second,
                                  "--seconds", str(RACER_SECONDS)],
                                 user=ALICE, group=GROUP, extra_groups=[], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(racer.stdout.readline(), "ready\n")
            reply = self.restore(node, user=user, target="@docs", max_seconds=120)
        finally:
            racer.terminate()
            log = racer.communicate(timeout=RACER_SECONDS)[0]
        return reply, "exchanged" in log

    def put_back(self, first, second, first_inode):
        """Undoes the racer's exchange (as root)."""
        if os.stat(first).st_ino != first_inode:
            os.rename(first, first + ".swap")
            os.rename(second, first)
            os.rename(first + ".swap", second)

    def report(self, wins, tries, what):
        sys.stderr.write("\n%s: racer acted %d, won %d of %d\n" % (what, wins[0], wins[1], tries))
        self.assertEqual(wins[1], 0, "racer won %d of %d" % (wins[1], tries))
        self.assertGreater(wins[0], 0, "the racer never acted")

    # -- the destination held from the check to the move -------------------------
    def test_a_folder_exchanged_mid_restore_takes_nothing_and_leaks_nothing(self):
        ids = self.seed({"views": [{"view_id": 3, "nodes": [
            {"path": "/bobdir", "dir": True, "uid": BOB, "gid": GROUP, "mode": "0x700", "versions": [{}]},
            {"path": "/bobdir/report.bin", "uid": BOB, "gid": GROUP, "mode": "0x644",
             "versions": [{"content_base64": base64.b64encode(BOB_BYTES).decode()}]},
            {"path": "/herdir", "dir": True, "uid": ALICE, "gid": GROUP, "mode": "0x755", "versions": [{}]},
            {"path": "/herdir/mine.bin", "uid": ALICE, "gid": GROUP, "mode": "0x644",
             "versions": [{"content_base64": base64.b64encode(ALICE_BYTES).decode()}]}]}]})["3"]
        cases = (
            # what, who restores, the node, bob's folder's mode
            ("the administrator restores bob's file into bob's folder", "admin", "/bobdir/report.bin", 0o700),
            ("alice restores her file into her folder", "alice", "/herdir/mine.bin", 0o755),
        )
        for what, user, path, bob_mode in cases:
            with self.subTest(what):
                node = {"node_id": str(ids[path]), "path": path, "name": os.path.basename(path)}
                wins = [0, 0]  # tries in which the racer acted, and won
                replies = []
                for _ in range(TRIES):
                    bobdir = self.folder("bobdir", BOB, bob_mode, [("bob.txt", BOB_BYTES)])
                    herdir = self.folder("herdir", ALICE, 0o755, [("mine.txt", ALICE_BYTES)])
                    restored_into = bobdir if user == "admin" else herdir
                    other = herdir if user == "admin" else bobdir
                    inode = os.stat(restored_into).st_ino
                    reply, acted = self.exchanged_while_restoring(node, user, restored_into, other)
                    self.put_back(restored_into, other, inode)
                    # Bob's bytes readable by her, or anything of hers in his folder.
                    won = (BOB_BYTES in self.readable_by_alice(herdir) or
                           any(entry[2] == ALICE for entry in disk_digest(bobdir)))
                    wins[0] += acted
                    wins[1] += won
                    replies.append((acted, reply, sorted(os.listdir(other))))
                self.report(wins, TRIES, what)
                for acted, reply, others in replies:
                    if acted:
                        self.assertError(reply, "restore_conflict")
                        self.assertEqual(len(others), 1, "nothing went into the other folder")
                    else:
                        self.assertEqual(reply, {"success": True})
                self.assertNoDocsLeftovers()

    # -- a folder restore leaks nothing -----------------------------------------
    def appledouble(self, fork, attr_hex, name):
        path = os.path.join(self.root, "tmp", name)
        subprocess.run([sys.executable, APPLEDOUBLE_PEER, "build",
                        json.dumps({"finder_info": "54455854" + "00" * 28, "fork": fork,
                                    "attrs": [["user.tag", attr_hex]]}), path], check=True)
        return path

    def test_her_restore_of_bobs_folder_leaves_out_what_she_may_not_read(self):
        secret = b"bob's private letter\n" * 100
        public = b"bob's public note\n"
        ids = self.seed({"views": [{"view_id": 3, "nodes": [
            {"path": "/bobshare", "dir": True, "uid": BOB, "gid": GROUP, "mode": "0x777", "versions": [{}]},
            {"path": "/bobshare/letter.txt", "uid": BOB, "gid": GROUP, "mode": "0x600", "versions": [
                {"content": secret.decode(),
                 "mac_attr": {"content_file": self.appledouble(SECRET_FORK, SECRET_ATTR, "secret.ad")}}]},
            {"path": "/bobshare/private", "dir": True, "uid": BOB, "gid": GROUP, "mode": "0x700",
             "versions": [{}]},
            {"path": "/bobshare/private/deep.txt", "uid": BOB, "gid": GROUP, "mode": "0x644",
             "versions": [{"content": secret.decode()}]},
            {"path": "/bobshare/note.txt", "uid": BOB, "gid": GROUP, "mode": "0x644", "versions": [
                {"content": public.decode(), "mac_attr": {"content_file": self.appledouble("0bad", "6869", "note.ad")}}]},
        ]}]})["3"]
        bobshare = self.folder("bobshare", BOB, 0o777)
        for name, data, mode in (("letter.txt", secret, 0o600), ("note.txt", public, 0o644)):
            with open(os.path.join(bobshare, name), "wb") as f:
                f.write(data)
            os.chown(os.path.join(bobshare, name), BOB, GROUP)
            os.chmod(os.path.join(bobshare, name), mode)
        os.mkdir(os.path.join(bobshare, "private"), 0o700)
        os.chown(os.path.join(bobshare, "private"), BOB, GROUP)
        copy = os.path.join(self.docs, "copy")
        self.addCleanup(shutil.rmtree, copy, True)

        reply = self.restore({"node_id": str(ids["/bobshare"]), "path": "/bobshare", "name": "copy",
                              "is_dir": True}, target="@docs")
        self.assertEqual(reply, {"success": True})
        readable = self.readable_by_alice(copy)
        for what, data in (("letter", secret), ("fork", bytes.fromhex(SECRET_FORK)),
                           ("attribute", bytes.fromhex(SECRET_ATTR))):
            self.assertNotIn(data, readable, "bob's %s readable by alice" % what)
        # What she may read is there, with sidecars no wider than the file.
        self.assertSameBytes(os.path.join(copy, "note.txt"), public)
        self.assertEqual(sorted(os.listdir(copy)), ["@qovaea", "note.txt"])
        self.assertEqual(sorted(os.listdir(os.path.join(copy, "@qovaea"))),
                         ["note.txt:QovaEAStream", "note.txt:QovaResource"])
        for sidecar in os.listdir(os.path.join(copy, "@qovaea")):
            self.assertEqual(self.owner_and_mode(os.path.join(copy, "@qovaea", sidecar)), "%d 644" % BOB)
        self.assertNoDocsLeftovers()

    def test_sidecars_of_her_own_restored_file_are_hers(self):
        ids = self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/own", "dir": True, "uid": ALICE, "gid": GROUP, "versions": [{}]},
            {"path": "/own/tagged.txt", "uid": ALICE, "gid": GROUP, "mode": "0x640", "versions": [
                {"content": "tagged\n", "mac_attr": {"content_file": self.appledouble("0bad", "6869", "own.ad")}}]},
        ]}]})["2"]
        own = self.home_path("own")
        os.makedirs(own)
        os.chown(own, ALICE, GROUP)
        self.addCleanup(shutil.rmtree, own, True)
        self.assertEqual(self.restore({"node_id": str(ids["/own/tagged.txt"]), "path": "/own/tagged.txt",
                                       "name": "tagged.txt"}), {"success": True})
        self.assertSameBytes(os.path.join(own, "tagged.txt"), b"tagged\n")
        sidecars = os.path.join(own, "@qovaea")
        self.assertEqual(self.owner_and_mode(sidecars), "%d 750" % ALICE)
        for name in ("tagged.txt:QovaEAStream", "tagged.txt:QovaResource"):
            self.assertEqual(self.owner_and_mode(os.path.join(sidecars, name)), "%d 640" % ALICE)
        # Hers to remove.
        self.as_alice("rm", "-r", sidecars)
        self.assertNoRestoreLeftovers()


if __name__ == "__main__":
    unittest.main()
