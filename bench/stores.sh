#!/usr/bin/env bash
# The package stores against the bare query in the sqlite3 shell, on the
# same files, in the same run:
#  - one page of 100 children (newest first) of a folder, and one page of
#    the 100 newest activity-log entries, each in a view and a log of
#    10,000 and of 1,000,000 rows: a page must cost the same at both sizes
#    (the indexes reach it without touching the rest);
#  - trimming 100,000 due activity-log entries in batches of 1000.
# The data is built with tarnwell-seed. A page's cost is the CPU time of
# PAGES pages in one process less that of one page (start-up and opening
# the store), over PAGES - 1 (CPU time: steadier than wall time on a shared
# machine); every figure is the median of 5 runs, ours and the shell's
# interleaved. Whether a page costs the same at both sizes is judged by
# the instructions our driver runs per page (valgrind's callgrind, 21 pages
# less 1; exact where CPU time varies by half between runs here). Aims:
# ours / shell at most 1.5; a page at 1,000,000 rows at most 1.25 times
# one at 10,000.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
build=${TW_BUILD_DIR:?run through scripts/bench}
driver="$build/bench/bench_stores"
spawn="$build/bench/bench_cgi_exec"  # one run of a program: "wall-us cpu-us faults"
seed="$build/appliance/seed/tarnwell-seed"
base=${BENCH_DIR:-${TMPDIR:-/tmp}}
dir=$(mktemp -d "$base/tw-stores-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
export TARNWELL_ROOT="$dir/sys"
small=${BENCH_SMALL_ROWS:-10000}
large=${BENCH_LARGE_ROWS:-1000000}
entries=${BENCH_ENTRIES:-100000}
pages=${BENCH_PAGES:-2000}

seed_root() {  # NAME NODES ENTRIES DUE-RULE: a root with one view and a log
  cat >"$dir/$1.json" <<JSON
{"views": [{"view_id": 1, "generate": [{"parent": "/big", "count": $2, "name": "file-{i}", "width": 7,
                                       "mtime": 1600000000, "mtime_step": 7, "size": 4096}]}],
 "log_rules": {"count": {"enabled": $4, "value": 0}},
 "log_generate": [{"count": $3, "type": 4, "username": "alice", "uid": 1001, "view_id": 1,
                   "share_name": "alice", "time": 1600000000, "s": ["/docs/report.txt"], "p": ["12", "0"]}]}
JSON
  "$seed" "$dir/$1.json" "$dir/$1" >/dev/null
}
seed_root small "$small" "$small" false
seed_root large "$large" "$large" false
seed_root trim 10 "$entries" true

now_ns() { date +%s%N; }
run_ns() { local t0 t1; t0=$(now_ns); "$@" >/dev/null; t1=$(now_ns); echo $((t1 - t0)); }

page_sql() {  # KIND ROOT: the shell's query for one page
  if [ "$1" = list ]; then
    local folder
    folder=$(sqlite3 "$2/view/1/view-db.sqlite" "SELECT id FROM node WHERE path = '/big';")
    echo "SELECT id, sync_id, parent_id, flags, ver_cnt, mtime, size, name, path, uid, gid, mode, acl FROM node WHERE parent_id = $folder ORDER BY mtime DESC, id DESC LIMIT 100 OFFSET 0;"
  else
    echo "SELECT id, type, uid, username, view_id, share_name, share_type, time, s_args, p_args FROM log WHERE 1 ORDER BY time DESC, id DESC LIMIT 100 OFFSET 0;"
  fi
}
repeat() { awk -v n="$1" -v line="$2" 'BEGIN { for (i = 0; i < n; ++i) print line }'; }  # N LINE
store_of() { [ "$1" = list ] && echo view/1/view-db.sqlite || echo log-db.sqlite; }
ours() {  # KIND ROOT N
  if [ "$1" = list ]; then "$driver" list "$2" 1 /big "$3"; else "$driver" log "$2" "$3"; fi
}
shell() {  # KIND ROOT N
  repeat "$3" "$(page_sql "$1" "$2")" | sqlite3 "$2/$(store_of "$1")"
}
cpu_us() {  # WHO KIND ROOT N: CPU microseconds of one run
  if [ "$1" = ours ]; then
    if [ "$2" = list ]; then "$spawn" 1 /dev/null "$driver" list "$3" 1 /big "$4"
    else "$spawn" 1 /dev/null "$driver" log "$3" "$4"; fi
  else
    repeat "$4" "$(page_sql "$2" "$3")" >"$dir/pages.sql"
    "$spawn" 1 "$dir/pages.sql" "$(command -v sqlite3)" "$3/$(store_of "$2")"
  fi | awk '{ print $2 }'
}

instructions() {  # KIND ROOT N: instructions of one run of our driver
  command -v valgrind >/dev/null || { echo 0; return; }
  local args=(list "$2" 1 /big "$3")
  [ "$1" = log ] && args=(log "$2" "$3")
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$driver" "${args[@]}" 2>&1 >/dev/null |
    awk '/refs:/ { gsub(",", "", $NF); print $NF }'
}

declare -A cost instr
for kind in list log; do
  for set in small large; do
    root="$dir/$set"
    [ "$(ours "$kind" "$root" 2)" = 200 ] || { echo "$kind on $set failed"; exit 1; }
    [ "$(shell "$kind" "$root" 2 | wc -l)" = 200 ] || { echo "shell $kind on $set failed"; exit 1; }
    declare -A runs=()
    for _ in 1 2 3 4 5; do
      for who in ours shell; do
        runs[${who}_n]+=" $(cpu_us "$who" "$kind" "$root" "$pages")"
        runs[${who}_1]+=" $(cpu_us "$who" "$kind" "$root" 1)"
      done
    done
    instr[$kind.$set]=$(( ($(instructions "$kind" "$root" 21) - $(instructions "$kind" "$root" 1)) / 20 ))
    for who in ours shell; do
      n=$(median <<<"${runs[${who}_n]}"); one=$(median <<<"${runs[${who}_1]}")
      cost[$kind.$set.$who]=$(awk -v n="$n" -v one="$one" -v p="$pages" 'BEGIN { printf "%.1f", (n - one) / (p - 1) }')
    done
  done
done

# --- trimming (a fresh copy of the log for every run) ---
root="$dir/trim"
cp "$root/log-db.sqlite" "$dir/log-template.sqlite"
batches=$(( (entries + 999) / 1000 + 1 ))
for _ in $(seq "$batches"); do
  echo "DELETE FROM log WHERE id IN (SELECT id FROM log ORDER BY time, id LIMIT 1000);"
done >"$dir/trim.sql"
fresh_log() { rm -f "$root/log-db.sqlite-wal" "$root/log-db.sqlite-shm"; cp "$dir/log-template.sqlite" "$root/log-db.sqlite"; }
fresh_log; [ "$("$driver" trim "$root")" = "$entries" ] || { echo "trim failed"; exit 1; }
ours_trim="" shell_trim=""
for _ in 1 2 3 4 5; do
  fresh_log; ours_trim+=" $(run_ns "$driver" trim "$root")"
  fresh_log; shell_trim+=" $(run_ns sqlite3 "$root/log-db.sqlite" <"$dir/trim.sql")"
done
[ "$(sqlite3 "$root/log-db.sqlite" 'SELECT count(*) FROM log;')" = 0 ] || { echo "shell trim left entries"; exit 1; }

echo "stores in $base; medians of 5 runs; a page = 100 rows, its CPU cost in us"
printf "%-34s %10s %10s %12s\n" "" "$small rows" "$large rows" "large/small"
for kind in list log; do
  label="folder page (children by mtime)"
  [ "$kind" = log ] && label="log page (newest first)"
  echo "$label"
  for who in ours shell; do
    awk -v n="  CPU us, $who" -v s="${cost[$kind.small.$who]}" -v l="${cost[$kind.large.$who]}" 'BEGIN {
      printf "%-34s %10.1f %10.1f %8.2f\n", n, s, l, (s > 0) ? l / s : 0 }'
  done
  awk -v s="${instr[$kind.small]}" -v l="${instr[$kind.large]}" 'BEGIN {
    r = (s > 0) ? l / s : 0
    printf "%-34s %10d %10d %8.2f  (aim <= 1.25: %s)\n", "  instructions, ours", s, l, r,
      (s > 0 && r <= 1.25) ? "met" : "NOT MET" }'
  awk -v s="${cost[$kind.small.ours]}" -v ss="${cost[$kind.small.shell]}" -v l="${cost[$kind.large.ours]}" \
      -v ls="${cost[$kind.large.shell]}" 'BEGIN {
    printf "%-34s %10.2f %10.2f           (aim <= 1.5)\n", "  CPU ours / shell", s / ss, l / ls }'
done
awk -v o="$(median <<<"$ours_trim")" -v s="$(median <<<"$shell_trim")" -v e="$entries" 'BEGIN {
  printf "trim %d due entries in batches of 1000: ours %.3fs, shell %.3fs, ratio %.2f (aim <= 1.5)\n",
    e, o / 1e9, s / 1e9, o / s }'
