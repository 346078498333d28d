#!/usr/bin/env python3
"""restore_node and download_nodes through lighttpd on a stored tree 10,000
folders deep (in the shared folder docs, seeded in one transaction of
tarnwell-seed), by the administrator, who restores every child unjudged:
the request answers, nothing is left in the working folders or the
progress file, and the next restore, another user's, succeeds. A zip of
it is refused: its paths pass what zip can name. The tree's paths
pass PATH_MAX, so the test itself walks it by descriptor and removes it
with rm.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import json
import os
import subprocess
import unittest

from web_e2e_test import OverHttp
import sample_root  # noqa: E402 (on the path web_e2e_test sets)

# Folders in the stored chain: far deeper than a walk that recursed per
# level, or held a descriptor per level, could go.
DEPTH = 10000
# Bound on one request over the deep tree on a loaded machine.
DEEP_REQUEST_SECONDS = 600
ALICE_UID = 1025
DOCS_VIEW = 3


def chain_depth(top, name="d"):
    """How many folders `name` lie one inside the other below top, and the
    bytes of "leaf.txt" in the deepest (None when there is none)."""
    fd = os.open(top, os.O_RDONLY | os.O_DIRECTORY)
    depth = 0
    try:
        while True:
            try:
                below = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            except FileNotFoundError:
                break
            os.close(fd)
            fd = below
            depth += 1
        try:
            leaf = os.open("leaf.txt", os.O_RDONLY | os.O_NOFOLLOW, dir_fd=fd)
        except FileNotFoundError:
            return depth, None
        with os.fdopen(leaf, "rb") as f:
            return depth, f.read()
    finally:
        os.close(fd)


class DeepTreeOverHttp(OverHttp, unittest.TestCase):
    HOME_USER = True  # dana restores after the deep tree

    @classmethod
    def tearDownClass(cls):
        # shutil.rmtree recurses per level: a deep tree left behind (by a
        # failed request) needs rm.
        if not os.environ.get("TW_KEEP_SCRATCH"):
            subprocess.run(["rm", "-rf", os.path.join(cls.root, "volume1")])
        super().tearDownClass()

    def setUp(self):
        self.with_cache_daemon()
        self.set_enable_status("done")

    def docs_path(self, *parts):
        return os.path.join(self.root, "volume1", "docs", *parts)

    def seed_deep_tree(self, top, leaf_version):
        """The folder `top` of docs (alice's) holding the chain "d/d/...",
        DEPTH folders, with "leaf.txt" of `leaf_version` at its bottom; its
        node id."""
        owner = {"uid": ALICE_UID, "gid": 100}
        leaf = dict(owner, path="leaf.txt", versions=[leaf_version])
        return self.seed({"views": [{
            "view_id": DOCS_VIEW,
            "nodes": [dict(owner, path=top, dir=True, versions=[{}])],
            "generate": [dict(owner, parent=top, depth=DEPTH, name="d", leaf=leaf)]}]})[str(DOCS_VIEW)][top]

    def whole_tree(self):
        """The node id of "/whole", whose leaf holds "bottom\\n": seeded once
        for the class (a deep seed takes a while)."""
        cls = type(self)
        if not hasattr(cls, "whole_node"):
            cls.whole_node = self.seed_deep_tree("/whole", {"content": "bottom\n"})
        return cls.whole_node

    def restore_deep_tree(self, node, top):
        return self.restore({"node_id": str(node), "path": top, "name": top.lstrip("/"), "is_dir": True},
                            user="admin", target="@docs", max_seconds=DEEP_REQUEST_SECONDS)

    def remove_tree(self, path):
        subprocess.run(["rm", "-rf", path], check=True)

    def assertNoDocsRestoreLeftovers(self):
        self.assertEqual(os.listdir(self.docs_path("@xadir", "@tmp")), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "pelq_restore_progress")))

    def assertNextRestoreByAnotherUserSucceeds(self):
        node_id, versions = sample_root.home_user_files()[sample_root.HOME_PLAIN]
        sync_id, content = versions[0]
        reply = self.restore({"node_id": str(node_id), "path": sample_root.HOME_PLAIN, "name": "plain.txt",
                              "sync_id": str(sync_id)}, user=sample_root.HOME_USER, target=sample_root.HOME_USER)
        self.assertEqual(reply, {"success": True})
        watch = sample_root.home_user_watch_path(os.path.join(self.root, "volume1"))
        self.assertSameBytes(os.path.join(watch, "plain.txt"), content)

    def test_a_tree_ten_thousand_folders_deep_comes_back_whole(self):
        node = self.whole_tree()
        self.addCleanup(self.remove_tree, self.docs_path("whole"))
        self.assertEqual(self.restore_deep_tree(node, "/whole"), {"success": True})
        self.assertEqual(chain_depth(self.docs_path("whole")), (DEPTH, b"bottom\n"))
        self.assertEqual(self.owner_and_mode(self.docs_path("whole", "d")), "1025 755")
        self.assertNoDocsRestoreLeftovers()
        self.assertNextRestoreByAnotherUserSucceeds()

    def test_a_deep_tree_that_cannot_be_rebuilt_answers_err_sys_and_leaves_nothing(self):
        # The file at the bottom points at a file the store does not have.
        node = self.seed_deep_tree("/broken", {"file_id": 999})
        self.addCleanup(self.remove_tree, self.docs_path("broken"))
        self.assertError(self.restore_deep_tree(node, "/broken"), "err_sys")
        self.assertFalse(os.path.lexists(self.docs_path("broken")))
        self.assertNoDocsRestoreLeftovers()
        self.assertNextRestoreByAnotherUserSucceeds()

    def test_a_download_of_a_tree_too_deep_for_zip_answers_err_sys(self):
        # zip would leave out, without a word, every entry whose path
        # passes PATH_MAX: the download is refused before anything is sent.
        node = {"node_id": str(self.whole_tree()), "path": "/whole", "name": "whole", "is_dir": True}
        saved = self.download([node], user="admin", target="@docs", max_seconds=DEEP_REQUEST_SECONDS)
        with open(saved, "rb") as f:
            self.assertError(json.loads(f.read()), "err_sys")
        # The download's scratch folder (with the rebuilt tree) is gone.
        self.assertEqual(os.listdir(os.path.join(self.root, "volume1", "@tmp")), [])
        self.assertNextRestoreByAnotherUserSucceeds()

if __name__ == "__main__":
    unittest.main()
