#!/usr/bin/env bash
# The package stores against the bare query in the sqlite3 shell, on the
# same files, in the same run:
#  - one page of 100 children (newest first) of a folder holding 100,000
#    nodes, repeated PAGES times in one process each;
#  - trimming 100,000 due activity-log entries in batches of 1000.
# The data is built with tarnwell-seed. Prints seconds and ratios (ours /
# shell; the aim is at most 1.5).
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
driver="$build/bench/bench_stores"
seed="$build/appliance/seed/tarnwell-seed"
base=${BENCH_DIR:-${TMPDIR:-/tmp}}
dir=$(mktemp -d "$base/tw-stores-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export TARNWELL_ROOT="$dir/sys"
nodes=${BENCH_NODES:-100000}
entries=${BENCH_ENTRIES:-100000}
pages=${BENCH_PAGES:-300}

cat >"$dir/scenario.json" <<JSON
{"views": [{"view_id": 1, "generate": [{"parent": "/big", "count": $nodes, "name": "file-{i}", "width": 6,
                                       "mtime": 1600000000, "mtime_step": 7, "size": 4096}]}],
 "log_rules": {"count": {"enabled": true, "value": 0}},
 "log_generate": [{"count": $entries, "type": 4, "username": "alice", "uid": 1001, "view_id": 1,
                   "share_name": "alice", "time": 1600000000, "s": ["/docs/report.txt"], "p": ["12", "0"]}]}
JSON
"$seed" "$dir/scenario.json" "$dir/root"
root="$dir/root"

now_ns() { date +%s%N; }
best() {  # best wall time in seconds of 3 runs of "$@"
  local best_ns= t0 t1
  for _ in 1 2 3; do
    t0=$(now_ns); "$@" >/dev/null; t1=$(now_ns)
    local ns=$((t1 - t0))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# --- listing ---
folder_id=$(sqlite3 "$root/view/1/view-db.sqlite" "SELECT id FROM node WHERE path = '/big';")
page_sql="SELECT id, sync_id, parent_id, flags, ver_cnt, mtime, size, name, path, uid, gid, mode, acl FROM node WHERE parent_id = $folder_id ORDER BY mtime DESC, id DESC LIMIT 100 OFFSET 0;"
for _ in $(seq "$pages"); do echo "$page_sql"; done >"$dir/pages.sql"
shell_pages() { sqlite3 "$root/view/1/view-db.sqlite" <"$dir/pages.sql"; }
[ "$("$driver" list "$root" 1 /big "$pages")" = "$((pages * 100))" ] || { echo "listing failed"; exit 1; }
[ "$(shell_pages | wc -l)" = "$((pages * 100))" ] || { echo "shell listing failed"; exit 1; }
ours_list=$(best "$driver" list "$root" 1 /big "$pages")
shell_list=$(best shell_pages)

# --- trimming (a fresh copy of the log for every run) ---
cp "$root/log-db.sqlite" "$dir/log-template.sqlite"
batches=$(( (entries + 999) / 1000 + 1 ))
for _ in $(seq "$batches"); do
  echo "DELETE FROM log WHERE id IN (SELECT id FROM log ORDER BY time, id LIMIT 1000);"
done >"$dir/trim.sql"
fresh_log() { rm -f "$root/log-db.sqlite-wal" "$root/log-db.sqlite-shm"; cp "$dir/log-template.sqlite" "$root/log-db.sqlite"; }
ours_trim_once() { fresh_log; local t0 t1; t0=$(now_ns); "$driver" trim "$root" >/dev/null; t1=$(now_ns); echo $((t1 - t0)); }
shell_trim_once() { fresh_log; local t0 t1; t0=$(now_ns); sqlite3 "$root/log-db.sqlite" <"$dir/trim.sql"; t1=$(now_ns); echo $((t1 - t0)); }
best_ns() { local b= n; for _ in 1 2 3; do n=$("$@"); if [ -z "$b" ] || [ "$n" -lt "$b" ]; then b=$n; fi; done
            awk -v ns="$b" 'BEGIN { printf "%.3f", ns / 1e9 }'; }
fresh_log; [ "$("$driver" trim "$root")" = "$entries" ] || { echo "trim failed"; exit 1; }
ours_trim=$(best_ns ours_trim_once)
shell_trim=$(best_ns shell_trim_once)
[ "$(sqlite3 "$root/log-db.sqlite" 'SELECT count(*) FROM log;')" = 0 ] || { echo "shell trim left entries"; exit 1; }

echo "data: $nodes nodes in one folder, $entries due log entries, in $base"
awk -v ol="$ours_list" -v sl="$shell_list" -v ot="$ours_trim" -v st="$shell_trim" -v pages="$pages" 'BEGIN {
  printf "%-40s %8s %8s %7s\n", "", "ours s", "shell s", "ratio"
  printf "%-40s %8.3f %8.3f %7.2f\n", "list 100 children x " pages, ol, sl, ol / sl
  printf "%-40s %8.3f %8.3f %7.2f\n", "trim in batches of 1000", ot, st, ot / st
  printf "aim: ratio <= 1.5 (ours / sqlite3 shell)\n"
}'
