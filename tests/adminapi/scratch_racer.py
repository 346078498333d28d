#!/usr/bin/env python3
"""An ordinary user's racer against root's scratch folders, for the web
tests; run it as that user. It watches SCRATCH, the folder root makes its
"Tarnwell.*" scratch folders in, and as soon as one appears puts a link to
TARGET in its place:
  - where the user may rename entries of SCRATCH, the scratch folder is
    renamed away (".moved-<name>") and the link takes its name;
  - otherwise --swap-root names the folder of hers above SCRATCH (the
    "@xadir" in her synced folder): it is renamed away and rebuilt by her
    down to SCRATCH, with the link inside.
With --files-to FILE, TARGET is a folder of hers, and every regular file
that appears in it (root's temporary and rebuilt files) is renamed away
(".kept-<n>") and a link to FILE takes its name.
With --exchange-with OTHER, the scratch folder is left alone: as soon as
one appears, TARGET and OTHER (two folders in a folder she may write)
trade places in one step (renameat2 RENAME_EXCHANGE), as a user swaps
another user's folder for hers while root works.

It prints "ready" once it watches, then one line per step taken, and ends
after --seconds or on SIGTERM. SCRATCH may be missing at the start: it is
waited for.

    scratch_racer.py SCRATCH TARGET [--swap-root DIR] [--files-to FILE] [--exchange-with OTHER] [--seconds N]
"""

import argparse
import ctypes
import os
import select
import signal
import struct
import sys
import time

IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_CLOEXEC = 0o2000000
AT_FDCWD = -100
RENAME_EXCHANGE = 2
PREFIX = "Tarnwell."
EVENT = struct.Struct("iIII")

libc = ctypes.CDLL(None, use_errno=True)


class Inotify:
    """New entries (created or moved in) of watched folders, by inotify."""

    def __init__(self):
        self.fd = libc.inotify_init1(IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}

    def watch(self, folder):
        wd = libc.inotify_add_watch(self.fd, os.fsencode(folder), IN_CREATE | IN_MOVED_TO)
        if wd < 0:
            raise OSError(ctypes.get_errno(), "inotify_add_watch", folder)
        self.folders[wd] = folder

    def new_entries(self, seconds):
        """(folder, name) of the entries that appeared, waiting at most seconds."""
        if not select.select([self.fd], [], [], seconds)[0]:
            return []
        data = os.read(self.fd, 65536)
        out, pos = [], 0
        while pos < len(data):
            wd, _, _, size = EVENT.unpack_from(data, pos)
            name = data[pos + EVENT.size:pos + EVENT.size + size].rstrip(b"\0")
            pos += EVENT.size + size
            if wd in self.folders:
                out.append((self.folders[wd], os.fsdecode(name)))
        return out


def say(text):
    print(text, flush=True)


def redirect(scratch, name, target, swap_root):
    """The scratch folder `name` replaced by a link to target."""
    try:
        os.rename(os.path.join(scratch, name), os.path.join(scratch, ".moved-" + name))
        os.symlink(target, os.path.join(scratch, name))
        say("redirected %s" % name)
        return
    except PermissionError:
        if not swap_root:
            raise
    # Root's own folder: the folder of hers above it is replaced instead.
    below = os.path.relpath(scratch, swap_root)
    os.rename(swap_root, swap_root + ".moved")
    os.makedirs(os.path.join(swap_root, below))
    os.symlink(target, os.path.join(swap_root, below, name))
    say("redirected %s through %s" % (name, os.path.basename(swap_root)))


def exchange(first, second):
    """first and second trade places in one step."""
    if libc.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) != 0:
        raise OSError(ctypes.get_errno(), "renameat2", first)
    say("exchanged %s and %s" % (os.path.basename(first), os.path.basename(second)))


def swap_file(folder, name, victim, count):
    """A regular file of root's in her folder replaced by a link to victim."""
    path = os.path.join(folder, name)
    try:
        if name.startswith(".kept-") or not os.path.isfile(path) or os.path.islink(path):
            return False
        os.rename(path, os.path.join(folder, ".kept-%d" % count))
        os.symlink(victim, path)
    except OSError:  # gone or taken meanwhile: the next one
        return False
    say("swapped %s" % name)
    return True


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("scratch")
    parser.add_argument("target")
    parser.add_argument("--swap-root")
    parser.add_argument("--files-to")
    parser.add_argument("--exchange-with")
    parser.add_argument("--seconds", type=float, default=120)
    args = parser.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    deadline = time.monotonic() + args.seconds

    events = Inotify()
    if args.files_to:
        events.watch(args.target)
    say("ready")
    while not os.path.isdir(args.scratch):
        if time.monotonic() > deadline:
            return 0
        time.sleep(0.0005)
    try:
        events.watch(args.scratch)
        # What was there before the watch started counts as new too.
        pending = [(args.scratch, name) for name in os.listdir(args.scratch)]
    except OSError as e:  # root's folder closed to her: nothing to see
        say("cannot watch %s: %s" % (args.scratch, e))
        return 0
    redirected = False
    swapped = 0
    while time.monotonic() < deadline:
        for folder, name in pending:
            if folder == args.scratch:
                if not redirected and name.startswith(PREFIX) and not os.path.islink(os.path.join(folder, name)):
                    try:
                        if args.exchange_with:
                            exchange(args.target, args.exchange_with)
                        else:
                            redirect(args.scratch, name, args.target, args.swap_root)
                    except OSError as e:
                        say("lost %s: %s" % (name, e))
                    redirected = True
            elif swap_file(folder, name, args.files_to, swapped):
                swapped += 1
        pending = events.new_entries(0.2)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
