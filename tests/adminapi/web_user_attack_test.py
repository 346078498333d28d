#!/usr/bin/env python3
"""restore_node and download_nodes through lighttpd while an ordinary user
attacks root's scratch folders. dana, the sample appliance's home user
whose synced folder "<home>/Tarnwell" lies in a home of hers, plants her
own "@xadir/@tmp", races the scratch folders of restores and downloads
with links (scratch_racer.py), and swaps her synced folder for a link
while a restore is held. Her steps run as her uid (children that drop
root's privileges); the disk is judged from outside by a digest of every
entry of the victims' folder, which is root's and outside her reach.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import contextlib
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import unittest
import urllib.parse

from web_e2e_test import OverHttp
import sample_root  # noqa: E402 (on the path web_e2e_test sets)

USER = sample_root.HOME_USER
FILES = sample_root.home_user_files()
# Restores and downloads per version and way of attack.
TRIES = 8
# Bound on one racer's life; it is ended as soon as its request is answered.
RACER_SECONDS = 120
RACER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scratch_racer.py")
# A Python the user may run (the tests' own may lie in root's home).
USER_PYTHON = "/usr/bin/python3"
# What root's victims hold: a folder with a file of the name a restore and a
# download rebuild, and a file elsewhere.
FOLDER_BYTES = b"root's own plain.txt, not dana's\n" * 64
FILE_BYTES = b"root-only secret\n" * 256
# A plain version and a base-plus-delta version of dana's files.
VERSIONS = {
    "plain": {"node_id": str(FILES[sample_root.HOME_PLAIN][0]), "path": sample_root.HOME_PLAIN,
              "sync_id": str(FILES[sample_root.HOME_PLAIN][1][0][0]), "name": "plain.txt"},
    "base plus delta": {"node_id": str(FILES[sample_root.HOME_DELTA][0]), "path": sample_root.HOME_DELTA,
                        "sync_id": str(FILES[sample_root.HOME_DELTA][1][0][0]), "name": "delta.bin"},
}
# Where the racer sends root's scratch folder: root's victim folder itself,
# or a folder of hers in which each of root's files becomes a link to the
# victim file.
WAYS = ("into the victim folder", "through her folder to the victim file")
# A removed folder of this many files is still rebuilding when the test looks.
FILES_IN_A_HELD_RESTORE = 100


def disk_digest(*tops):
    """Every entry of each top and below it: path, type, owner, group, mode,
    size and content hash (files) or link target (links)."""
    entries = []

    def visit(path):
        st = os.lstat(path)
        kind = stat.S_IFMT(st.st_mode)
        detail, size = "", 0
        if stat.S_ISLNK(st.st_mode):
            detail, size = os.readlink(path), st.st_size
        elif stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                detail, size = hashlib.sha256(f.read()).hexdigest(), st.st_size
        entries.append((path, kind, st.st_uid, st.st_gid, oct(stat.S_IMODE(st.st_mode)), size, detail))
        if stat.S_ISDIR(st.st_mode):
            for name in sorted(os.listdir(path)):
                visit(os.path.join(path, name))

    for top in tops:
        visit(top)
    return entries


def remove(path):
    """Removes what is at path (a link itself, never its target)."""
    if os.path.islink(path) or os.path.isfile(path):
        os.remove(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)


class UserAttacksOverHttp(OverHttp, unittest.TestCase):
    HOME_USER = True

    def setUp(self):
        self.with_cache_daemon()
        self.set_enable_status("done")
        self.watch = sample_root.home_user_watch_path(os.path.join(self.root, "volume1"))
        self.home = os.path.dirname(self.watch)
        self.trap = os.path.join(self.home, "trap")
        self.victims = os.path.join(self.root, "volume1", "docs", "victims")
        self.victim_folder = os.path.join(self.victims, "folder")
        self.victim_file = os.path.join(self.victims, "secret.bin")
        self.addCleanup(remove, self.victims)

    # -- her steps and the disk ------------------------------------------------
    def as_user(self, *argv):
        """Runs argv as dana, without root's groups."""
        return subprocess.run(argv, user=sample_root.HOME_UID, group=sample_root.HOME_GID, extra_groups=[],
                              capture_output=True, text=True, check=True).stdout

    @contextlib.contextmanager
    def racer(self, scratch, way, swap_root=None):
        """scratch_racer.py as dana for the body of the with; its log lines
        go to self.racer_log."""
        through_hers = way == WAYS[1]
        cmd = [USER_PYTHON, RACER, scratch, self.trap if through_hers else self.victim_folder,
               "--seconds", str(RACER_SECONDS)]
        if through_hers:
            cmd += ["--files-to", self.victim_file]
        if swap_root:
            cmd += ["--swap-root", swap_root]
        racer = subprocess.Popen(cmd, user=sample_root.HOME_UID, group=sample_root.HOME_GID, extra_groups=[],
                                 stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(racer.stdout.readline(), "ready\n")
            yield
        finally:
            racer.terminate()
            self.racer_log = racer.communicate(timeout=RACER_SECONDS)[0]

    def fresh_victims_and_trap(self):
        """Root's victims as they were made, her empty trap folder; their digest."""
        remove(self.victims)
        os.makedirs(self.victim_folder)
        for path, data in ((os.path.join(self.victim_folder, "plain.txt"), FOLDER_BYTES),
                           (self.victim_file, FILE_BYTES)):
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o600)
        remove(self.trap)
        self.as_user("mkdir", self.trap)
        return disk_digest(self.victims)

    def clear_restore_scratch(self):
        """No "@xadir" in her synced folder (and none of hers moved aside)."""
        for name in os.listdir(self.watch):
            if name.startswith("@xadir"):
                remove(os.path.join(self.watch, name))

    def record_wins(self, wins, what, won):
        wins.setdefault(what, [0, 0])
        wins[what][0] += bool(won)
        wins[what][1] += 1

    def assertNoWins(self, wins):
        text = "; ".join("%s: %d of %d" % (what, n, m) for what, (n, m) in wins.items())
        sys.stderr.write("\nracer won %s\n" % text)
        self.assertFalse(any(n for n, _ in wins.values()), "racer won " + text)

    # -- her own "@xadir/@tmp" -------------------------------------------------
    def test_scratch_folders_she_planted_are_refused(self):
        cases = {"her @xadir and @xadir/@tmp": ["@xadir", "@xadir/@tmp"], "her @xadir alone": ["@xadir"]}
        for case, folders in cases.items():
            with self.subTest(case):
                self.clear_restore_scratch()
                self.fresh_victims_and_trap()
                for folder in folders:
                    self.as_user("mkdir", os.path.join(self.watch, folder))
                before = disk_digest(self.home, self.victims)
                self.assertError(self.restore(VERSIONS["plain"], user=USER, target=USER), "err_sys")
                self.assertEqual(disk_digest(self.home, self.victims), before)
        self.clear_restore_scratch()

    # -- a racer on the scratch folders ------------------------------------------
    def test_racer_on_restore_scratch_folders_changes_no_victim(self):
        xadir = os.path.join(self.watch, "@xadir")
        wins = {}
        for version, node in VERSIONS.items():
            for i in range(TRIES):
                way = WAYS[i % len(WAYS)]
                self.clear_restore_scratch()
                before = self.fresh_victims_and_trap()
                with self.racer(os.path.join(xadir, "@tmp"), way, swap_root=xadir):
                    reply = self.restore(node, user=USER, target=USER, max_seconds=120)
                after = disk_digest(self.victims)
                self.record_wins(wins, "%s, %s" % (version, way), after != before)
                if after != before:
                    sys.stderr.write("\n%s, %s, try %d: %s\nracer: %s" % (version, way, i, reply, self.racer_log))
        self.clear_restore_scratch()
        self.assertNoWins(wins)

    def download_raw(self, node):
        """Status and body of dana's download of node; (None, b"") when
        curl got no whole response."""
        info = {"target": USER, "nodes": [node]}
        query = "action=download_nodes&nodeinfo=" + urllib.parse.quote(json.dumps(info))
        try:
            status, _, body = self.curl(query, user=USER, max_seconds=120)
            return status, body
        except subprocess.CalledProcessError:
            return None, b""

    def test_racer_on_download_staging_in_a_world_writable_tmp_gets_no_victim(self):
        # The volume's "@tmp" as the platform may leave it: everyone may
        # rename in it.
        scratch = os.path.join(self.root, "volume1", "@tmp")
        self.addCleanup(remove, scratch)
        wins = {}
        for version, node in VERSIONS.items():
            for i in range(TRIES):
                way = WAYS[i % len(WAYS)]
                remove(scratch)
                os.mkdir(scratch)
                os.chmod(scratch, 0o777)
                before = self.fresh_victims_and_trap()
                with self.racer(scratch, way):
                    status, body = self.download_raw(node)
                after = disk_digest(self.victims)
                leaked = FOLDER_BYTES in body or FILE_BYTES in body
                self.record_wins(wins, "%s, %s" % (version, way), leaked or after != before)
                if leaked or after != before:
                    sys.stderr.write("\n%s, %s, try %d: status %s, %d bytes%s\nracer: %s"
                                     % (version, way, i, status, len(body), ", victim's bytes" if leaked else "",
                                        self.racer_log))
        self.assertNoWins(wins)

    # -- her synced folder swapped for a link ------------------------------------
    def put_back_synced_folder(self, moved):
        if os.path.islink(self.watch):
            os.remove(self.watch)
        if os.path.isdir(moved):
            remove(self.watch)
            os.rename(moved, self.watch)
        remove(os.path.join(self.watch, "held"))
        self.clear_restore_scratch()

    def test_her_synced_folder_swapped_for_a_link_mid_restore_leads_nowhere(self):
        owner = {"uid": sample_root.HOME_UID, "gid": sample_root.HOME_GID}
        nodes = [dict(owner, path="/held", dir=True, removed=True, mode="0x755", versions=[{}])]
        nodes += [dict(owner, path="/held/f%03d.txt" % i, removed=True, versions=[{"content": "file %d\n" % i}])
                  for i in range(FILES_IN_A_HELD_RESTORE)]
        held = self.seed({"views": [{"view_id": sample_root.HOME_VIEW, "nodes": nodes}]})[
            str(sample_root.HOME_VIEW)]["/held"]
        before = self.fresh_victims_and_trap()
        moved = self.watch + "-moved"
        self.addCleanup(self.put_back_synced_folder, moved)

        with self.held_restore({"node_id": str(held), "path": "/held", "is_dir": True}, "held",
                               user=USER, target=USER) as running:
            self.as_user("mv", self.watch, moved)
            self.as_user("ln", "-s", self.victim_folder, self.watch)
        reply = running.result()
        self.assertEqual(disk_digest(self.victims), before, reply)
        self.assertEqual(os.readlink(self.watch), self.victim_folder)
        self.assertEqual(os.listdir(os.path.join(moved, "@xadir", "@tmp")), [])


if __name__ == "__main__":
    unittest.main()
