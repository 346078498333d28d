#!/usr/bin/env python3
"""The node access checks behind lighttpd against a user who renames: alice
(an ordinary uid, in a forked child that drops root) renames a file she may
not read, or a closed folder above it, out of the way and puts a link, a
file or a folder of her own at its name; "version_enum" and
"download_nodes" then give her neither the stored versions nor the content
of the original. What she may read stays readable. And bob, who may write a
folder of hers, leaves a node of his at the path of her file: she still
gets her file's versions and content, never his. cmp and unzip judge the
content.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import json
import os
import shutil
import sys
import traceback
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from web_e2e_test import OverHttp  # noqa: E402
import sample_root  # noqa: E402

ALICE = sample_root.ALICE_UID
BOB = sample_root.BOB_UID
# The primary group of the child that acts for alice or bob.
USERS_GID = 100

# Bob's folders in the shared folder docs: /team is open to everyone with
# his 0600 payroll.txt in it; /hr is closed to her (0700), and only the
# share root is writable to her. Her own 0600 file in her home.
SCENARIO = {"views": [
    {"view_id": 3, "nodes": [
        {"path": "/team", "dir": True, "uid": BOB, "mode": "0x777", "versions": [{}]},
        {"path": "/team/payroll.txt", "uid": BOB, "mode": "0x600", "versions": [{"content": "payroll\n"}]},
        {"path": "/hr", "dir": True, "uid": BOB, "mode": "0x700", "versions": [{}]},
        {"path": "/hr/salaries.txt", "uid": BOB, "mode": "0x600", "versions": [{"content": "salaries\n"}]}]},
    {"view_id": 2, "nodes": [
        {"path": "/own.txt", "uid": ALICE, "mode": "0x600", "versions": [{"content": "own\n"}]}]}]}
# The same on disk: (path under the volume, owner, mode, content or None
# for a folder), parents first.
ON_DISK = [("docs/team", BOB, 0o777, None), ("docs/team/payroll.txt", BOB, 0o600, "payroll\n"),
           ("docs/hr", BOB, 0o700, None), ("docs/hr/salaries.txt", BOB, 0o600, "salaries\n"),
           ("homes/alice/own.txt", ALICE, 0o600, "own\n")]


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


class RenameAccessOverHttp(OverHttp, unittest.TestCase):
    TREES = True
    arranged = False

    def setUp(self):
        self.with_cache_daemon()
        if not RenameAccessOverHttp.arranged:
            RenameAccessOverHttp.arranged = True
            self.arrange()

    def arrange(self):
        self.seed(SCENARIO)
        volume = os.path.join(self.root, "volume1")
        for path, owner, mode, text in ON_DISK:
            full = os.path.join(volume, path)
            if text is None:
                os.mkdir(full)
            else:
                write_text(full, text)
            os.chown(full, owner, -1)
            os.chmod(full, mode)
        # She reaches the volume as on an appliance (the scratch root is
        # made closed); her home is hers; of the shared folder only its
        # root is writable to her.
        os.chmod(self.root, 0o755)
        os.chown(self.home_path(), ALICE, -1)
        os.chmod(os.path.join(volume, "docs"), 0o777)

    def as_user(self, uid, *steps):
        """Runs the steps in a forked child with the uid and no root."""
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                os.setgroups([])
                os.setgid(USERS_GID)
                os.setuid(uid)
                for step in steps:
                    step()
                code = 0
            except BaseException:
                traceback.print_exc()
            finally:
                os._exit(code)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, "the steps of uid %d failed" % uid)

    def disk(self, target, path):
        folder = self.home_path() if target == "alice" else os.path.join(self.root, "volume1", "docs")
        return folder + path

    def put_hers_at(self, target, moved, path, kind):
        """As alice: `moved` (the file or a folder above it) goes out of the
        way and her own link, file or folder (with her file) takes its name.
        Puts the original back when the returned function is called."""
        original, away = self.disk(target, moved), self.disk(target, moved) + ".away"
        steps = [lambda: os.rename(original, away)]
        if kind == "link":
            steps.append(lambda: os.symlink(self.home_path("own.txt"), original))
        else:
            if kind == "folder":
                steps.append(lambda: os.mkdir(original))
            steps.append(lambda: write_text(self.disk(target, path), "hers\n"))
        self.as_user(ALICE, *steps)

        def put_back():
            if os.path.isdir(original) and not os.path.islink(original):
                shutil.rmtree(original)
            else:
                os.remove(original)
            os.rename(away, original)
        return put_back

    def versions_and_content(self, target, path):
        """version_enum's reply and download_nodes' body, asked by alice."""
        versions = self.json_reply("action=version_enum&target=%s&path=%s" % (urllib.parse.quote(target), path),
                                   user="alice")
        info = {"target": target, "nodes": [{"path": path, "name": os.path.basename(path)}]}
        status, _, body = self.curl("action=download_nodes&nodeinfo=" + urllib.parse.quote(json.dumps(info)),
                                    user="alice")
        self.assertEqual(status, 200, body[:200])
        return versions, body

    def test_what_she_may_read_stays_readable(self):
        for target, path, content in (("alice", "/own.txt", b"own\n"), ("@docs", "/readme.txt", b"readme")):
            with self.subTest(path=path):
                versions, body = self.versions_and_content(target, path)
                self.assertIs(versions["success"], True, versions)
                self.assertTrue(versions["items"])
                saved = os.path.join(self.root, "tmp", "rename-download")
                with open(saved, "wb") as f:
                    f.write(body)
                self.assertSameBytes(saved, content)

    def test_an_object_of_hers_at_the_name_gets_neither_versions_nor_content(self):
        cases = [
            # target, path asked for, what she renames away, what she puts there
            ("@docs", "/team/payroll.txt", None, None),  # left in place
            ("@docs", "/team/payroll.txt", "/team/payroll.txt", "link"),
            ("@docs", "/team/payroll.txt", "/team/payroll.txt", "file"),
            ("@docs", "/hr/salaries.txt", "/hr", "folder"),
            # Root's 0700 folder in her own home, after one rename.
            ("alice", "/private/plan.txt", "/private", "folder"),
        ]
        for target, path, moved, kind in cases:
            with self.subTest(path=path, kind=kind):
                put_back = self.put_hers_at(target, moved, path, kind) if moved else lambda: None
                try:
                    versions, body = self.versions_and_content(target, path)
                finally:
                    put_back()
                self.assertError(versions, "error_privilege_not_enough")
                self.assertNotIn("items", versions)
                self.assertError(json.loads(body), "error_privilege_not_enough")

    def test_his_node_at_the_path_of_her_file_neither_refuses_hers_nor_reaches_her(self):
        # Her folder /drop, open to every user, with her plan.txt and
        # note.txt; her old.txt was removed.
        drop = self.home_path("drop")
        os.mkdir(drop)
        os.chown(drop, ALICE, -1)
        os.chmod(drop, 0o777)
        hers = {"plan.txt": b"her plan\n", "note.txt": b"her note\n", "old.txt": b"her old\n"}
        for name in ("plan.txt", "note.txt"):
            write_text(os.path.join(drop, name), hers[name].decode())
            os.chown(os.path.join(drop, name), ALICE, -1)
            os.chmod(os.path.join(drop, name), 0o600)
        plan, away, old = (os.path.join(drop, n) for n in ("plan.txt", "plan.txt.away", "old.txt"))

        def put_his(path, text):
            write_text(path, text)
            os.chmod(path, 0o600)
        # Bob: hers out of the way, his at its name (it syncs), his removed,
        # hers back; and his own file at the name of her removed old.txt.
        self.as_user(BOB, lambda: os.rename(plan, away), lambda: put_his(plan, "his plan\n"),
                     lambda: os.remove(plan), lambda: os.rename(away, plan), lambda: put_his(old, "his old\n"))
        # What the store keeps of it: her nodes, then his.
        self.seed({"views": [{"view_id": 2, "nodes": [
            {"path": "/drop", "dir": True, "uid": ALICE, "mode": "0x777", "versions": [{}]},
            {"path": "/drop/plan.txt", "uid": ALICE, "mode": "0x600",
             "versions": [{"content": "her draft\n", "updater": "alice"},
                          {"content": "her plan\n", "updater": "alice"}]},
            {"path": "/drop/note.txt", "uid": ALICE, "mode": "0x600",
             "versions": [{"content": "her note\n", "updater": "alice"}]},
            {"path": "/drop/old.txt", "removed": True, "uid": ALICE, "mode": "0x600",
             "versions": [{"content": "her old\n", "updater": "alice"}, {"removal": True, "updater": "alice"}]},
            {"path": "/drop/plan.txt", "removed": True, "uid": BOB, "mode": "0x600",
             "versions": [{"content": "his plan\n", "updater": "bob"}, {"removal": True, "updater": "bob"}]},
            {"path": "/drop/old.txt", "uid": BOB, "mode": "0x600",
             "versions": [{"content": "his old\n", "updater": "bob"}]}]}]})

        def node_id(path, uid):
            return self.sql("view/2/view-db.sqlite",
                            "SELECT id FROM node WHERE path = '%s' AND uid = %d" % (path, uid))[0][0]
        his_plan, her_old = node_id("/drop/plan.txt", BOB), node_id("/drop/old.txt", ALICE)

        versions = self.json_reply("action=version_enum&target=alice&path=/drop/plan.txt", user="alice")
        self.assertIs(versions["success"], True, versions)
        self.assertEqual([v["version_updater"] for v in versions["items"]], ["alice", "alice"])
        versions = self.json_reply("action=version_enum&target=alice&path=/drop/old.txt&node_id=" + her_old,
                                   user="alice")
        self.assertEqual([v["version_updater"] for v in versions["items"]], ["alice"], versions)
        for query in ("path=/drop/plan.txt&node_id=" + his_plan, "path=/drop/old.txt"):
            with self.subTest(query=query):
                versions = self.json_reply("action=version_enum&target=alice&" + query, user="alice")
                self.assertError(versions, "error_privilege_not_enough")
                self.assertNotIn("items", versions)

        # Her folder's zip: each of her files once, as hers; none of his bytes.
        unpacked, entries = self.unpack_zip(self.download([{"path": "/drop", "name": "drop", "is_dir": True}]))
        self.assertEqual(entries, ["note.txt", "old.txt", "plan.txt"])
        for name, data in hers.items():
            self.assertSameBytes(os.path.join(unpacked, name), data)
        # Her removed file by its id; his nodes, by id or by the path his
        # live file holds, refused.
        self.assertSameBytes(self.download([{"node_id": her_old, "path": "/drop/old.txt", "name": "old.txt"}]),
                             hers["old.txt"])
        for node in ({"node_id": his_plan, "path": "/drop/plan.txt", "name": "plan.txt"},
                     {"path": "/drop/old.txt", "name": "old.txt"}):
            with self.subTest(node=node):
                with open(self.download([node])) as f:
                    self.assertError(json.load(f), "error_privilege_not_enough")


if __name__ == "__main__":
    unittest.main()
