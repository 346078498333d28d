#!/usr/bin/env python3
"""Service control end to end: "freeze_resume" through lighttpd stops the
package's daemons through their pid files whatever the files' dates say
(a clock stepped forward), stops another of the package's programs that
wrote the sync-folder daemon's pid file, and leaves alone a process that
merely took a stale pid; afterwards each daemon runs once. The daemons are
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

    def test_a_process_that_took_a_stale_pid_is_left_alone(self):
        self.addCleanup(self.stop_package_daemons)
        sleepers = {}
        for name in ("dirtwind", "sweepd"):
            sleeper = subprocess.Popen(["sleep", "600"])
            self.addCleanup(sleeper.wait)
            self.addCleanup(sleeper.kill)
            sleepers[name] = sleeper
            with open(self.pid_path(name), "w") as f:
                f.write("%d\n" % sleeper.pid)

        self.assertEqual(self.resume(), {"success": True})
        for name, sleeper in sleepers.items():
            self.assertIsNone(sleeper.poll(), name)
            self.assertNotEqual(self.daemon_pid(name), sleeper.pid, name)
        self.assertEachDaemonRunsOnce()


if __name__ == "__main__":
    unittest.main()
