#!/usr/bin/env python3
"""A small simulated appliance under a scratch system root, for the web
tests, the benchmark and the demo.

Appliance users: admin (administrator, uid 1024), alice (uid 1025) and old
(uid 1026, expired). One volume ("<root>/volume1" unless given) with the
shared folders homes, docs and media; the package's database volume is that
volume.
Package stores (seeded with tarnwell-seed): sync accounts admin (view 1),
alice (view 2) and the shared folder docs (view 3); media is not offered
for sync.
The appliance's programs (appliance/bin: the zip command) are linked in at
their fixed paths, and a system log and a package log give the diagnose
pack something to show.

    sample_root.py ROOT --seed PATH/TO/tarnwell-seed [--volume DIR]
"""

import argparse
import json
import os
import subprocess
import sys

USERS = {"admin": 1024, "alice": 1025, "old": 1026}
APPLIANCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The appliance's programs: fixed path -> our stand-in in appliance/bin.
PROGRAMS = {"/usr/qova/bin/zip": "bin/zip"}
# Log files of a running appliance, with a line each.
LOGS = ("/var/log/messages", "/var/log/pelq/client.log", "/var/log/pelq/client.log_0")


def volume_of(root, volume=None):
    return os.path.abspath(volume) if volume else os.path.join(os.path.abspath(root), "volume1")


def sync_root_of(root, volume=None):
    return os.path.join(volume_of(root, volume), "@tarnwell", "@sync")


def install_programs(root):
    """Links the appliance's programs into the system root."""
    for path, stand_in in PROGRAMS.items():
        link = os.path.join(os.path.abspath(root), path.lstrip("/"))
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.join(APPLIANCE, stand_in), link)


def write_logs(root):
    for path in LOGS:
        full = os.path.join(os.path.abspath(root), path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("%s: sample line\n" % os.path.basename(path))


def write_appliance(root, volume=None):
    root = os.path.abspath(root)
    volume = volume_of(root, volume)
    for d in ("tmp", "var/run", "var/packages", "etc"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for d in ("homes/admin", "homes/alice", "docs", "media"):
        os.makedirs(os.path.join(volume, d), exist_ok=True)
    users = [{"name": n, "uid": uid, "home": "%s/homes/%s" % (volume, n)}
             for n, uid in USERS.items()]
    users[2]["expire"] = 1
    description = {
        "users": users,
        "groups": [{"name": "administrators", "gid": 101, "members": ["admin"]}],
        "shares": [
            {"name": "homes", "path": volume + "/homes"},
            {"name": "docs", "path": volume + "/docs", "rw": "alice"},
            {"name": "media", "path": volume + "/media"},
        ],
        "volumes": [{"path": volume, "free": 1 << 30}],
    }
    path = os.path.join(root, "etc", "tw-appliance", "appliance.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump(description, f, indent=1)
    # The package's database volume.
    conf = os.path.join(root, "var", "packages", "Tarnwell", "etc", "db-path.conf")
    os.makedirs(os.path.dirname(conf), exist_ok=True)
    with open(conf, "w") as f:
        f.write('db-vol="%s"\n' % volume)
    install_programs(root)
    write_logs(root)


def seed_stores(root, seed_tool, volume=None):
    volume = volume_of(root, volume)
    scenario = {
        "users": [
            {"name": "admin", "type": 0, "uid": 1024, "view_id": 1,
             "watch_path": volume + "/homes/admin"},
            {"name": "alice", "type": 0, "uid": 1025, "view_id": 2,
             "watch_path": volume + "/homes/alice"},
            {"name": "docs", "type": 1, "view_id": 3, "watch_path": volume + "/docs"},
        ],
    }
    sync_root = sync_root_of(root, volume)
    os.makedirs(sync_root, exist_ok=True)
    path = os.path.join(os.path.abspath(root), "tmp", "sample-scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    subprocess.run([seed_tool, path, sync_root], check=True,
                   env=dict(os.environ, TARNWELL_ROOT=os.path.abspath(root)))
    return sync_root


def build(root, seed_tool, volume=None):
    """Writes the appliance and seeds its stores; the sync data root."""
    write_appliance(root, volume)
    return seed_stores(root, seed_tool, volume)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root")
    parser.add_argument("--seed", required=True, help="path of tarnwell-seed")
    parser.add_argument("--volume", help='the volume folder (default "<root>/volume1")')
    args = parser.parse_args(argv)
    print(build(args.root, args.seed, args.volume))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
