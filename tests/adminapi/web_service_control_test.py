#!/usr/bin/env python3
"""Service control end to end: "freeze_resume" through lighttpd stops the
package's daemons through their pid files whatever the files' dates say
(a clock stepped forward), stops another of the package's programs that
wrote the sync-folder daemon's pid file, and leaves alone a process of
another program that took a daemon's pid, whose stale pid file goes and
whose daemon the updater starts again; afterwards each daemon runs once.
An upgrade mark whose process cannot be the upgrade goes; one whose
process may be (a forward step of the clock of hours) makes the resume
fail. The daemons are
the stand-ins of appliance/daemons/service_programs.py and the built
sweepd; their processes are judged from /proc.

Run by ctest with TW_BUILD_DIR and TW_SOURCE_DIR set.
"""

import contextlib
import os
import signal
import subprocess
import time
import unittest

from web_e2e_test import OverHttp
import sample_root  # noqa: E402 (on the path web_e2e_test sets)

PACKAGE_SBIN = "var/packages/Tarnwell/target/sbin"
# The kernel keeps this many bytes of a program's name.
KERNEL_NAME_MAX = 15


class ServiceControlOverHttp(OverHttp, unittest.TestCase):
    def pid_path(self, name):
        return os.path.join(self.root, "var", "run", name + ".pid")

    def copies(self, name):
        """The live processes of this appliance (TARNWELL_ROOT) whose kernel
        name is `name`, in pid order."""
        root = ("TARNWELL_ROOT=" + self.root).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/comm" % entry) as f:
                    if f.read().rstrip("\n") != name[:KERNEL_NAME_MAX]:
                        continue
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environment = f.read().split(b"\0")
            except OSError:  # ended meanwhile
                continue
            if root in environment and self.alive(int(entry)):
                found.append(int(entry))
        return sorted(found)

    def end_later(self, pid):
        """Kills `pid` after the test, should the test leave it running."""
        def end():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(end)

    def assertEachDaemonRunsOnce(self):
        for name in sample_root.PACKAGE_DAEMONS:
            pid = self.daemon_pid(name)
            self.assertEqual(self.copies(name), [pid], name)

    def test_dated_pid_files_still_stop_every_daemon(self):
        self.addCleanup(self.stop_package_daemons)
        self.assertEqual(self.resume(), {"success": True})
        for seconds in (10, 86400):
            with self.subTest(seconds=seconds):
                first = {name: self.daemon_pid(name) for name in sample_root.PACKAGE_DAEMONS}
                for pid in first.values():
                    self.end_later(pid)
                # As a step of the clock since they were written would.
                when = time.time() - seconds
                for name in sample_root.PACKAGE_DAEMONS:
                    os.utime(self.pid_path(name), (when, when))
                self.assertEqual(self.resume(), {"success": True})
                for name, pid in first.items():
                    self.assertFalse(self.alive(pid), name)
                self.assertEachDaemonRunsOnce()

    def test_another_package_program_in_the_sync_folder_daemons_pid_file_is_stopped(self):
        self.addCleanup(self.stop_package_daemons)
        self.write_file("/var/run/tw-standins/mirrord.modes", '["pid-file=dirtwind"]')
        subprocess.run([os.path.join(self.root, PACKAGE_SBIN, "mirrord")], check=True,
                       env=dict(os.environ, TARNWELL_ROOT=self.root))
        sync_server = self.daemon_pid("dirtwind")
        self.end_later(sync_server)
        self.assertEqual(self.copies("mirrord"), [sync_server])

        self.assertEqual(self.resume(), {"success": True})
        self.assertFalse(self.alive(sync_server))
        self.assertEqual(self.copies("mirrord"), [])
        self.assertEachDaemonRunsOnce()

    def sleeper(self):
        """A live process of no package program, killed after the test."""
        sleeper = subprocess.Popen(["sleep", "600"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        return sleeper

    def test_a_process_that_took_a_daemons_pid_is_left_alone_and_the_daemon_starts(self):
        # A pid used again after the daemon ended: the process is never
        # signalled, its stale pid file goes, and the updater starts the
        # daemon, once.
        self.addCleanup(self.stop_package_daemons)
        sleepers = {}
        for name in ("dirtwind", "sweepd"):
            sleepers[name] = self.sleeper()
            with open(self.pid_path(name), "w") as f:
                f.write("%d\n" % sleepers[name].pid)

        self.assertEqual(self.resume(), {"success": True})
        for name, sleeper in sleepers.items():
            self.assertIsNone(sleeper.poll(), name)
            self.assertNotEqual(self.daemon_pid(name), sleeper.pid, name)
        self.assertEachDaemonRunsOnce()

    def test_an_upgrade_mark_left_behind_never_keeps_the_stores_shut_silently(self):
        # An upgrade cut short left its mark; its pid went to a `sleep`.
        # Dated three days back, that process cannot have written it: the
        # mark goes, the stores open and the process runs on. Dated ten
        # hours or one hour back, it may have, after a step of the clock:
        # the mark stays, the process runs on, and the resume fails rather
        # than open the stores under a live upgrade.
        self.addCleanup(self.stop_package_daemons)
        self.set_enable_status("done")
        mark = os.path.join(self.root, "usr", "qova", "etc", "packages", "Tarnwell",
                            "pelq_upgrading_mark")
        os.makedirs(os.path.dirname(mark), exist_ok=True)
        self.addCleanup(lambda: os.path.exists(mark) and os.remove(mark))
        for seconds, removed in ((3 * 86400, True), (10 * 3600, False), (3600, False)):
            with self.subTest(seconds=seconds):
                sleeper = self.sleeper()
                with open(mark, "w") as f:
                    f.write("%d\n" % sleeper.pid)
                when = time.time() - seconds
                os.utime(mark, (when, when))
                self.assertEqual(self.json_reply("action=user_check")["errinfo"]["key"], "err_sys")

                reply = self.resume()
                self.assertIsNone(sleeper.poll())
                self.assertEqual(os.path.exists(mark), not removed)
                if removed:
                    self.assertEqual(reply, {"success": True})
                    self.assertEqual(self.json_reply("action=user_check"), {"success": True})
                else:
                    self.assertError(reply, "err_sys")
                    self.assertEqual(self.json_reply("action=user_check")["errinfo"]["key"],
                                     "err_sys")
                    os.remove(mark)


if __name__ == "__main__":
    unittest.main()
