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
The appliance's programs (appliance/bin: the zip command;
appliance/daemons/service_programs.py: the package's updater and daemons and
the relay daemon's command line; the built cleaner sweepd when given; the
built pid-file judgement tw-pid-holder the updater runs) are linked in at
their fixed paths, and a system log and a package log give the
diagnose pack something to show.

With --trees the appliance also has synced trees on disk and in the stores
and an activity log, for the tree, version and log actions (see
add_trees): a second user bob (uid 1027, view 4) with no right on docs,
files whose ACLs (the SDK stand-in's attribute) and Unix modes allow or
deny alice, removed nodes and a gap in the path walk, several versions of
one file, and 3000 log entries of five types and three users. The stores
hold the owner, group, mode and ACL of what is on disk.

With --home-user the appliance also has a home user with the appliance's
own layout (see add_home_user): dana (uid 1028, view 5), whose synced
folder is "<home>/Tarnwell" in a home of hers, with stored versions there.

    sample_root.py ROOT --seed PATH/TO/tarnwell-seed [--volume DIR] [--trees] [--home-user] [--sweepd PATH]
"""

import argparse
import base64
import json
import os
import random
import stat
import subprocess
import sys

USERS = {"admin": 1024, "alice": 1025, "old": 1026}
APPLIANCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "/var/packages/Tarnwell"
# The daemons service control stops through their pid files, in its order.
PACKAGE_DAEMONS = ("peerlinkd", "catalogd", "dirtwind", "gatewardd", "sweepd", "memokeepd")
# The appliance's programs: fixed path -> our stand-in under appliance/.
PROGRAMS = {"/usr/qova/bin/zip": "bin/zip",
            "/usr/qova/sbin/bridgerd": "daemons/service_programs.py",
            PACKAGE + "/target/bin/fetchsvc": "daemons/service_programs.py",
            PACKAGE + "/target/app/PELQVolChange": "daemons/service_programs.py"}
PROGRAMS.update((PACKAGE + "/target/sbin/" + name, "daemons/service_programs.py")
                for name in PACKAGE_DAEMONS + ("mirrord",) if name != "sweepd")
# Where the stand-in updater finds service control's judgement of a pid
# file's holder (appliance/pid_holder, built beside the seeding tool's
# folder).
PID_HOLDER = "/usr/lib/tw-standins/tw-pid-holder"
# Log files of a running appliance, with a line each.
LOGS = ("/var/log/messages", "/var/log/pelq/client.log", "/var/log/pelq/client.log_0")


def volume_of(root, volume=None):
    return os.path.abspath(volume) if volume else os.path.join(os.path.abspath(root), "volume1")


def sync_root_of(root, volume=None):
    return os.path.join(volume_of(root, volume), "@tarnwell", "@sync")


def install_programs(root, sweepd=None, pid_holder=None):
    """Links the appliance's programs into the system root, the cleaner
    `sweepd` (a built program) when given, and the built judgement of a pid
    file's holder `pid_holder` that the stand-in updater runs."""
    links = {path: os.path.join(APPLIANCE, stand_in) for path, stand_in in PROGRAMS.items()}
    if sweepd:
        links[PACKAGE + "/target/sbin/sweepd"] = os.path.abspath(sweepd)
    if pid_holder:
        links[PID_HOLDER] = os.path.abspath(pid_holder)
    for path, target in links.items():
        link = os.path.join(os.path.abspath(root), path.lstrip("/"))
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(target, link)


def write_logs(root):
    for path in LOGS:
        full = os.path.join(os.path.abspath(root), path.lstrip("/"))
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write("%s: sample line\n" % os.path.basename(path))


def built_pid_holder(seed_tool):
    """The judgement tool of the build that made `seed_tool`."""
    build = os.path.dirname(os.path.dirname(os.path.abspath(seed_tool)))
    return os.path.join(build, "pid_holder", "tw-pid-holder")


def write_appliance(root, volume=None, sweepd=None, pid_holder=None):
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
    install_programs(root, sweepd, pid_holder)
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


# --- synced trees (--trees) ---------------------------------------------------
BOB_UID = 1027
ALICE_UID = USERS["alice"]
ACL_ATTRIBUTE = "user.tarnwell.acl"
EVERYONE = 4294967295
# Permission bits of ACL entries: reading a file, and reading a folder.
READ_FILE = 0x74
# Log entries start here (seconds), one a second.
LOG_START = 1700000000
# Node ids of the trees, for tests that name a node by id.
NODE_IDS = {
    2: {"/docs": 10, "/docs/report.txt": 11, "/docs/secret.txt": 12, "/docs/shared.txt": 13,
        "/docs/broken.txt": 14, "/docs/old.txt": 15, "/docs/once.txt": 16, "/docs/new.txt": 17,
        "/docs/ghost.txt": 18, "/docs/huge.iso": 19, "/private": 20, "/private/plan.txt": 21,
        "/private/old.txt": 22, "/lost": 30, "/lost/found.txt": 31},
    3: {"/readme.txt": 10, "/board": 11, "/board/todo.txt": 12},
    4: {"/notes.txt": 10},
}


# The ACLs of secret.txt (denies alice although everyone may read) and of
# shared.txt (lets alice read).
SECRET_ACL = [(1, ALICE_UID, READ_FILE, 0, 0), (8, EVERYONE, READ_FILE, 0, 1)]
SHARED_ACL = [(1, ALICE_UID, READ_FILE, 0, 1)]


def acl_value(entries, attributes=0):
    """The stand-in's ACL attribute: entries (type, id, perm, inherit, allow)."""
    lines = ["version 1", "attributes %d" % attributes]
    lines += ["entry %d %d %d %d %d 0" % e for e in entries]
    return "\n".join(lines).encode()


def acl_text(entries, attributes=0):
    """The same ACL in the text form the stores keep: deny entries first,
    then by type, id, permission and inheritance."""
    ordered = sorted(entries, key=lambda e: (e[4], e[0], e[1], e[2], e[3]))
    return "1 %d %d " % (attributes, len(entries)) + "".join("%d %d %d %d %d 0 " % e for e in ordered)


def with_disk_facts(nodes, folder):
    """Gives each live node that is on disk under `folder` the owner, group
    and mode of what is there, so that the stores hold the disk's facts."""
    for n in nodes:
        full = os.path.join(folder, n["path"].lstrip("/"))
        if not n.get("removed") and os.path.lexists(full):
            st = os.lstat(full)
            n.update(uid=st.st_uid, gid=st.st_gid, mode="0x%o" % stat.S_IMODE(st.st_mode))
    return nodes


def write_file(path, text, mode, acl=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    if acl is not None:
        os.setxattr(path, ACL_ATTRIBUTE, acl)


def write_trees(volume):
    """The files on disk. Alice's home root has an ACL that grants nobody
    anything: only the full-control entry the access check adds for the
    owner of a view lets her in."""
    alice = os.path.join(volume, "homes", "alice")
    os.setxattr(alice, ACL_ATTRIBUTE, acl_value([(8, EVERYONE, 0, 6, 1)]))
    docs = os.path.join(alice, "docs")
    write_file(os.path.join(docs, "report.txt"), "final", 0o644)
    write_file(os.path.join(docs, "huge.iso"), "not really huge", 0o644)
    # Denied by its ACL although its mode lets everyone read.
    write_file(os.path.join(docs, "secret.txt"), "secret", 0o644,
               acl_value(SECRET_ACL))
    # Allowed by its ACL although its mode lets only its owner read.
    write_file(os.path.join(docs, "shared.txt"), "shared", 0o600, acl_value(SHARED_ACL))
    # Its ACL cannot be read (an entry lacks a field): its mode decides.
    write_file(os.path.join(docs, "broken.txt"), "broken", 0o600,
               b"version 1\nattributes 0\nentry 1 %d 116 0 1" % ALICE_UID)
    private = os.path.join(alice, "private")
    write_file(os.path.join(private, "plan.txt"), "plan", 0o600)
    os.chmod(private, 0o700)
    write_file(os.path.join(volume, "homes", "bob", "notes.txt"), "notes", 0o644)
    write_file(os.path.join(volume, "docs", "readme.txt"), "readme", 0o644)
    write_file(os.path.join(volume, "docs", "board", "todo.txt"), "todo", 0o644)


def node(view, path, **facts):
    facts.update(path=path, id=NODE_IDS[view][path])
    if facts.get("dir") and "versions" not in facts:
        # A folder has a version record of its own (no content).
        facts["versions"] = [{"updater": "alice"}]
    return facts


def version(content, updater, mtime, **facts):
    facts.update(content=content, updater=updater, mtime=mtime)
    return facts


def tree_scenario(volume):
    t = LOG_START
    alice_nodes = [
        node(2, "/docs", dir=True),
        node(2, "/docs/report.txt", versions=[
            version("first draft", "alice", t - 300), version("second draft", "alice", t - 200),
            version("final", "admin", t - 100)]),
        node(2, "/docs/secret.txt", acl=acl_text(SECRET_ACL), versions=[version("secret", "alice", t - 90)]),
        node(2, "/docs/shared.txt", acl=acl_text(SHARED_ACL), versions=[version("shared", "alice", t - 80)]),
        node(2, "/docs/broken.txt", versions=[version("broken", "alice", t - 70)]),
        node(2, "/docs/huge.iso", versions=[
            version("not really huge", "alice", t - 60, size=5000000000)]),
        # Removed: two versions and the record of the removal.
        node(2, "/docs/old.txt", removed=True, versions=[
            version("old one", "alice", t - 500), version("old two", "alice", t - 400),
            {"removal": True, "updater": "alice", "mtime": t - 50}]),
        # Removed with nothing but the record of its removal.
        node(2, "/docs/once.txt", removed=True,
             versions=[{"removal": True, "updater": "alice", "mtime": t - 40}]),
        node(2, "/docs/new.txt"),  # no version yet
        # In the store only, readable by its owner alone.
        node(2, "/docs/ghost.txt", mode="0x600", versions=[version("ghost", "alice", t - 30)]),
        node(2, "/private", dir=True, mode="0x700"),
        node(2, "/private/plan.txt", mode="0x600", versions=[version("plan", "alice", t - 20)]),
        node(2, "/private/old.txt", removed=True, versions=[
            version("old plan", "alice", t - 600), {"removal": True, "updater": "alice"}]),
        # A removed folder that still holds a live file: a gap in the walk.
        node(2, "/lost", dir=True, removed=True),
        node(2, "/lost/found.txt", mode="0x600", versions=[version("found", "alice", t - 10)]),
    ]
    docs_nodes = [
        node(3, "/readme.txt", versions=[version("readme v1", "admin", t - 200),
                                         version("readme", "alice", t - 100)]),
        node(3, "/board", dir=True),
        node(3, "/board/todo.txt", versions=[version("todo", "alice", t - 50)]),
    ]
    bob_nodes = [node(4, "/notes.txt", versions=[version("notes", "bob", t - 50)])]
    entries = [
        # type, count, user, uid, view, share, share type, s, p
        (4, 1000, "alice", ALICE_UID, 2, "alice", 0, ["/docs/report.txt"], ["11", "0"]),
        (5, 800, "admin", 1024, 3, "docs", 1, ["/readme.txt"], ["10"]),
        (17, 500, "bob", BOB_UID, 4, "bob", 0, ["/a/x.txt", "/b/x.txt"], ["1", "0", "2"]),
        (1, 300, "admin", 1024, 0, "", 0, ["local", "alice"], ["1"]),
        (16, 400, "alice", ALICE_UID, 2, "alice", 0, ["/docs/report.txt"], ["11", "1"]),
    ]
    log_generate = []
    time = LOG_START
    for type_, count, user, uid, view, share, share_type, s_args, p_args in entries:
        log_generate.append({"type": type_, "count": count, "username": user, "uid": uid,
                             "view_id": view, "share_name": share, "share_type": share_type,
                             "s": s_args, "p": p_args, "time": time, "time_step": 1})
        time += count
    return {
        "users": [{"name": "bob", "type": 0, "uid": BOB_UID, "view_id": 4,
                   "watch_path": volume + "/homes/bob"}],
        "views": [
            {"view_id": 2, "nodes": with_disk_facts(alice_nodes, os.path.join(volume, "homes", "alice"))},
            {"view_id": 3, "nodes": with_disk_facts(docs_nodes, os.path.join(volume, "docs"))},
            {"view_id": 4, "nodes": with_disk_facts(bob_nodes, os.path.join(volume, "homes", "bob"))}],
        "log_generate": log_generate,
    }


def add_trees(root, seed_tool, volume=None):
    """Adds bob, the trees on disk and in the stores, and the activity log."""
    root = os.path.abspath(root)
    volume = volume_of(root, volume)
    path = os.path.join(root, "etc", "tw-appliance", "appliance.json")
    with open(path) as f:
        description = json.load(f)
    description["users"].append({"name": "bob", "uid": BOB_UID,
                                 "home": "%s/homes/bob" % volume})
    with open(path, "w") as f:
        json.dump(description, f, indent=1)
    write_trees(volume)
    # The package is enabled and ready, as the tree actions require.
    package = os.path.join(root, "var", "packages", "Tarnwell")
    os.makedirs(os.path.join(package, "etc"), exist_ok=True)
    open(os.path.join(package, "enabled"), "w").close()
    with open(os.path.join(package, "etc", "enable_status"), "w") as f:
        f.write('status="done"\n')
    scenario = os.path.join(root, "tmp", "tree-scenario.json")
    with open(scenario, "w") as f:
        json.dump(tree_scenario(volume), f)
    subprocess.run([seed_tool, scenario, sync_root_of(root, volume)], check=True,
                   env=dict(os.environ, TARNWELL_ROOT=root))


# --- a home user with the appliance's layout (--home-user) ---------------------
# On an appliance a home user's synced folder is "<home>/Tarnwell", a folder
# of hers in a home of hers: she may rename or replace "Tarnwell" itself
# while a request runs. The other sample users sync their homes themselves,
# whose parent is root's; dana has the real layout.
HOME_USER = "dana"
HOME_UID = 1028
HOME_GID = 100
HOME_VIEW = 5
# Her stored files: node path -> (node id, [(sync id, content)] oldest
# first). delta.bin's first version is stored as a base plus two deltas
# (its "chain"), so restoring it runs the patch pass.
HOME_PLAIN = "/plain.txt"
HOME_DELTA = "/delta.bin"


def home_user_chain():
    """The successive contents whose last one delta.bin's first version
    holds: a base, then a change in place, then an insertion."""
    rng = random.Random(HOME_UID)
    base = rng.randbytes(300000)
    changed = base[:1000] + rng.randbytes(5000) + base[6000:]
    return [base, changed, changed[:150000] + rng.randbytes(20000) + changed[150000:]]


def home_user_files():
    """Node path -> (node id, [(sync id, content bytes)] oldest first)."""
    return {
        HOME_PLAIN: (10, [(701, b"first plain version\n"), (702, b"current plain version\n")]),
        HOME_DELTA: (11, [(711, home_user_chain()[-1]), (712, b"current delta file\n")]),
    }


def home_user_watch_path(volume):
    return os.path.join(volume, "homes", HOME_USER, "Tarnwell")


def add_home_user(root, seed_tool, volume=None):
    """Adds dana: an appliance user whose home (hers, 0755) holds her synced
    folder "Tarnwell" (hers, 0755) with the current content of her files,
    and her sync account with their stored versions."""
    root = os.path.abspath(root)
    volume = volume_of(root, volume)
    # As "/" on an appliance: everyone may pass through to the homes.
    os.chmod(root, 0o755)
    home = os.path.join(volume, "homes", HOME_USER)
    watch = home_user_watch_path(volume)
    os.makedirs(watch, exist_ok=True)
    for folder in (home, watch):
        os.chown(folder, HOME_UID, HOME_GID)
        os.chmod(folder, 0o755)
    path = os.path.join(root, "etc", "tw-appliance", "appliance.json")
    with open(path) as f:
        description = json.load(f)
    description["users"].append({"name": HOME_USER, "uid": HOME_UID, "gid": HOME_GID, "home": home})
    with open(path, "w") as f:
        json.dump(description, f, indent=1)

    owner = {"uid": HOME_UID, "gid": HOME_GID, "mode": "0x644"}
    nodes = []
    for node_path, (node_id, versions) in home_user_files().items():
        stored = [dict(owner, sync_id=sync_id, content_base64=base64.b64encode(content).decode())
                  for sync_id, content in versions]
        if node_path == HOME_DELTA:
            del stored[0]["content_base64"]
            stored[0]["delta_chain"] = [{"content_base64": base64.b64encode(c).decode()}
                                        for c in home_user_chain()]
        nodes.append(dict(owner, path=node_path, id=node_id, versions=stored))
        current = os.path.join(watch, node_path.lstrip("/"))
        with open(current, "wb") as f:
            f.write(versions[-1][1])
        os.chown(current, HOME_UID, HOME_GID)
        os.chmod(current, 0o644)
    scenario = {
        "users": [{"name": HOME_USER, "type": 0, "uid": HOME_UID, "gid": HOME_GID,
                   "view_id": HOME_VIEW, "watch_path": watch}],
        "views": [{"view_id": HOME_VIEW, "nodes": nodes}],
    }
    scenario_path = os.path.join(root, "tmp", "home-user-scenario.json")
    with open(scenario_path, "w") as f:
        json.dump(scenario, f)
    subprocess.run([seed_tool, scenario_path, sync_root_of(root, volume)], check=True,
                   env=dict(os.environ, TARNWELL_ROOT=root))


def build(root, seed_tool, volume=None, trees=False, sweepd=None, home_user=False):
    """Writes the appliance and seeds its stores; the sync data root."""
    write_appliance(root, volume, sweepd, built_pid_holder(seed_tool))
    sync_root = seed_stores(root, seed_tool, volume)
    if trees:
        add_trees(root, seed_tool, volume)
    if home_user:
        add_home_user(root, seed_tool, volume)
    return sync_root


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("root")
    parser.add_argument("--seed", required=True, help="path of tarnwell-seed")
    parser.add_argument("--volume", help='the volume folder (default "<root>/volume1")')
    parser.add_argument("--trees", action="store_true",
                        help="add bob, synced trees and an activity log")
    parser.add_argument("--home-user", action="store_true",
                        help='add dana, whose synced folder is "<home>/Tarnwell"')
    parser.add_argument("--sweepd", help="path of the built cleaner, linked in as the package's")
    args = parser.parse_args(argv)
    print(build(args.root, args.seed, args.volume, args.trees, args.sweepd, args.home_user))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
