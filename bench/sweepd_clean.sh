#!/usr/bin/env bash
# sweepd cleaning 100,000 repository objects listed in work files ("file"
# kind, 100 files of 1000 records), against `xargs rm -f` on the same object
# paths. Same machine, same run; prints both times and the ratio.
# Needs TW_BUILD_DIR (scripts/bench sets it) with sweepd and tarnwell-seed.
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
objects=${TW_BENCH_OBJECTS:-100000}

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench-sweepd-XXXXXX")
sweepd_pid=""
cleanup() {
  [ -n "$sweepd_pid" ] && kill "$sweepd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

export TARNWELL_ROOT=$work/root
mkdir -p "$TARNWELL_ROOT"/{tmp,var/run}
data=$work/data
repo=$work/repo

# The sync folder "bench" with its repository, seeded like the sync server
# would; the 100,000 objects and their work lists are written below.
mkdir -p "$repo"
printf '{"sync_folders": [{"uuid": "bench", "view_id": 0, "repo_path": "%s"}]}' "$repo" \
  | "$build/appliance/seed/tarnwell-seed" - "$data" >/dev/null

python3 - "$build" "$data" "$repo" "$objects" <<'EOF'
import os, signal, subprocess, sys, time

build, data, repo, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ALPHABET = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_"
UUID = "bench"
PER_FILE = 1000


def encode(i):
    digits = []
    while True:
        digits.append(ALPHABET[i % 64])
        i //= 64
        if i == 0:
            break
    digits.reverse()
    return "/".join(digits[:-1] + ["." + digits[-1]])


paths = [os.path.join(repo, "repo", encode(i)) for i in range(count)]
rm_dir = os.path.join(data, "rm", "file")


def make_objects():
    for p in paths:
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(b"x")


def write_work_lists():
    os.makedirs(rm_dir, exist_ok=True)
    for start in range(0, count, PER_FILE):
        with open(os.path.join(rm_dir, "list-%06d" % start), "w") as f:
            for i in range(start, min(start + PER_FILE, count)):
                f.write("(%s, %d)\n" % (UUID, i))


def left(path):
    return any(True for _ in os.scandir(path))


def time_sweepd(pid):
    make_objects()
    write_work_lists()
    os.sync()
    t0 = time.perf_counter()
    os.kill(pid, signal.SIGCONT)
    deadline = t0 + 600
    while left(rm_dir):
        if time.perf_counter() > deadline:
            sys.exit("sweepd did not finish")
        time.sleep(0.002)
    elapsed = time.perf_counter() - t0
    missed = sum(os.path.exists(p) for p in paths)
    if missed:
        sys.exit("sweepd left %d objects" % missed)
    return elapsed


def time_xargs():
    make_objects()
    listing = os.path.join(os.path.dirname(data), "paths.txt")
    with open(listing, "w") as f:
        f.write("\n".join(paths) + "\n")
    os.sync()
    t0 = time.perf_counter()
    with open(listing) as f:
        subprocess.run(["xargs", "rm", "-f"], stdin=f, check=True)
    return time.perf_counter() - t0


subprocess.run([os.path.join(build, "sweepd", "sweepd"), data], check=True)
pid_file = os.path.join(os.environ["TARNWELL_ROOT"], "var/run/sweepd.pid")
for _ in range(500):
    if os.path.exists(pid_file) and open(pid_file).read().endswith("\n"):
        break
    time.sleep(0.01)
pid = int(open(pid_file).read())
try:
    # Two rounds each, alternating; the better time of each counts.
    ours, theirs = [], []
    for _ in range(2):
        ours.append(time_sweepd(pid))
        theirs.append(time_xargs())
finally:
    os.kill(pid, signal.SIGTERM)
best_ours, best_theirs = min(ours), min(theirs)
print("objects:        %d in %d work files" % (count, (count + PER_FILE - 1) // PER_FILE))
print("sweepd:         %.3f s" % best_ours)
print("xargs rm -f:    %.3f s" % best_theirs)
print("ratio:          %.2fx (sweepd / xargs rm -f; aim <= 1.5x)" % (best_ours / best_theirs))
EOF
