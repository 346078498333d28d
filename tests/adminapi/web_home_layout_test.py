#!/usr/bin/env python3
"""Restores and downloads through lighttpd on the appliance's own layout:
dana, the sample appliance's home user, syncs "<home>/Tarnwell" in a home
of hers. Plain and base-plus-delta versions, a folder, a file into a
subfolder and Mac metadata come back with the stored bytes, owner and
mode, and no scratch folder stays behind; cmp, unzip and stat judge.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import base64
import json
import os
import subprocess
import sys
import time
import unittest

import web_e2e_test as e2e
from web_e2e_test import OverHttp
import sample_root  # noqa: E402 (on the path web_e2e_test sets)

USER = sample_root.HOME_USER
FILES = sample_root.home_user_files()
OWNER = {"uid": sample_root.HOME_UID, "gid": sample_root.HOME_GID}
# Each request removes its download folder after its response went out.
SCRATCH_WAITS = 100


def stored_node(path, sync_index=0):
    """A node object for one of sample_root's stored versions, and its bytes."""
    node_id, versions = FILES[path]
    sync_id, content = versions[sync_index]
    return {"node_id": str(node_id), "path": path, "sync_id": str(sync_id), "name": os.path.basename(path)}, content


class HomeLayoutOverHttp(OverHttp, unittest.TestCase):
    HOME_USER = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.watch = sample_root.home_user_watch_path(os.path.join(cls.root, "volume1"))
        cls.blob = os.urandom(60000)
        cls.mac = os.path.join(cls.root, "tmp", "home-mac.bin")
        subprocess.run([sys.executable, os.path.join(e2e.SOURCE, "tests", "peers", "appledouble.py"), "build",
                        json.dumps({"finder_info": "54455854" + "00" * 28, "fork": "0badcafe",
                                    "attrs": [["user.tag", "6869"]]}), cls.mac], check=True)
        # A removed folder with a sub-folder, and a live folder on disk with
        # a file of two versions and one with Mac metadata.
        nodes = [
            dict(OWNER, path="/album", dir=True, removed=True, mode="0x750", versions=[{}]),
            dict(OWNER, path="/album/a.txt", removed=True, mode="0x640", versions=[{"content": "a\n"}]),
            dict(OWNER, path="/album/sub", dir=True, removed=True, mode="0x700", versions=[{}]),
            dict(OWNER, path="/album/sub/blob.bin", removed=True, mode="0x600",
                 versions=[{"content_base64": base64.b64encode(cls.blob).decode()}]),
            dict(OWNER, path="/docs", dir=True, versions=[{}]),
            dict(OWNER, path="/docs/inner.txt", mode="0x664", versions=[
                {"sync_id": 801, "content": "inner before\n"}, {"sync_id": 802, "content": "inner now\n"}]),
            dict(OWNER, path="/docs/mac.txt", removed=True, versions=[
                {"content": "with metadata\n", "mac_attr": {"content_file": cls.mac}}]),
        ]
        cls.ids = cls.seed(cls, {"views": [{"view_id": sample_root.HOME_VIEW, "nodes": nodes}]})[
            str(sample_root.HOME_VIEW)]
        docs = os.path.join(cls.watch, "docs")
        os.makedirs(docs)
        with open(os.path.join(docs, "inner.txt"), "w") as f:
            f.write("inner now\n")
        subprocess.run(["chown", "-R", "%(uid)d:%(gid)d" % OWNER, docs], check=True)

    def setUp(self):
        self.with_cache_daemon()
        self.set_enable_status("done")

    def path(self, *parts):
        return os.path.join(self.watch, *parts)

    def assertNoScratchLeft(self):
        """Nothing in the restores' and the downloads' scratch folders (made
        by the first request that needs one)."""
        def left(folder):
            return os.listdir(folder) if os.path.isdir(folder) else []
        self.assertEqual(left(self.path("@xadir", "@tmp")), [])
        self.assertFalse(os.path.exists(os.path.join(self.root, "tmp", "pelq_restore_progress")))
        scratch = os.path.join(self.root, "volume1", "@tmp")
        for _ in range(SCRATCH_WAITS):
            if not left(scratch):
                break
            time.sleep(0.1)
        self.assertEqual(left(scratch), [])

    def test_restores_give_back_the_stored_bytes_owner_and_mode(self):
        plain, plain_bytes = stored_node(sample_root.HOME_PLAIN)
        delta, delta_bytes = stored_node(sample_root.HOME_DELTA)
        cases = [
            # what, node, the files it brings back: path -> (bytes, "uid mode")
            ("a plain version over the file", plain, {"plain.txt": (plain_bytes, "1028 644")}),
            ("a base-plus-delta version over the file", delta, {"delta.bin": (delta_bytes, "1028 644")}),
            ("a removed folder", {"node_id": str(self.ids["/album"]), "path": "/album", "name": "album",
                                  "is_dir": True},
             {"album": (None, "1028 750"), "album/a.txt": (b"a\n", "1028 640"),
              "album/sub": (None, "1028 700"), "album/sub/blob.bin": (self.blob, "1028 600")}),
            ("a version into a subfolder", {"node_id": str(self.ids["/docs/inner.txt"]), "path": "/docs/inner.txt",
                                            "sync_id": "801", "name": "inner.txt"},
             {"docs/inner.txt": (b"inner before\n", "1028 664")}),
            ("a file with Mac metadata", {"node_id": str(self.ids["/docs/mac.txt"]), "path": "/docs/mac.txt",
                                          "name": "mac.txt"},
             {"docs/mac.txt": (b"with metadata\n", "1028 644")}),
        ]
        for what, node, files in cases:
            with self.subTest(what):
                self.assertEqual(self.restore(node, user=USER, target=USER, max_seconds=120), {"success": True})
                for path, (data, owner_and_mode) in files.items():
                    if data is not None:
                        self.assertSameBytes(self.path(path), data)
                    self.assertEqual(self.owner_and_mode(self.path(path)), owner_and_mode, path)
                self.assertNoScratchLeft()
        peer = os.path.join(e2e.SOURCE, "tests", "peers", "appledouble.py")
        resource = json.loads(subprocess.run(
            [sys.executable, peer, "parse", self.path("docs", "@qovaea", "mac.txt:QovaResource")],
            capture_output=True, text=True, check=True).stdout)
        self.assertEqual((resource["finder_info"], resource["fork"]), ("54455854" + "00" * 28, "0badcafe"))

    def test_downloads_give_back_the_stored_bytes(self):
        for path in (sample_root.HOME_PLAIN, sample_root.HOME_DELTA):
            with self.subTest(path):
                node, data = stored_node(path)
                self.assertSameBytes(self.download([node], user=USER, max_seconds=120), data)
        saved = self.download([{"node_id": str(self.ids["/album"]), "path": "/album", "name": "album",
                                "is_dir": True}], user=USER, max_seconds=120)
        unpacked, entries = self.unpack_zip(saved)
        self.assertEqual(entries, ["a.txt", "sub", "sub/blob.bin"])
        self.assertSameBytes(os.path.join(unpacked, "a.txt"), b"a\n")
        self.assertSameBytes(os.path.join(unpacked, "sub", "blob.bin"), self.blob)
        self.assertNoScratchLeft()


if __name__ == "__main__":
    unittest.main()
