#!/usr/bin/env bash
# The tree and log pages as whole CGI requests of adminapi (start-up,
# stores, checks, reply) against the same page's SQL in the sqlite3 shell,
# each one process per page, interleaved in the same rounds:
#  - "list_node": a page of 100 children (newest first) of a folder of
#    100,000 nodes, with the count the reply carries;
#  - "log_enum" in page mode: a page of 100 of the newest entries (the
#    store is asked for six pages ahead plus one), in a log of 10,000 and
#    of 1,000,000 entries: a page must cost the same at both sizes.
# Figures: medians over rounds of the per-request wall and CPU time
# (bench_cgi_exec). Aim: within 2x of the shell.
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
rounds=${TW_BENCH_ROUNDS:-5}
runs=${TW_BENCH_RUNS:-20}
children=${BENCH_CHILDREN:-100000}
small=${BENCH_SMALL_ROWS:-10000}
large=${BENCH_LARGE_ROWS:-1000000}
spawn="$build/bench/bench_cgi_exec"
seed="$build/appliance/seed/tarnwell-seed"
. "$src/bench/timing.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench-trees-XXXXXX")
trap 'rm -rf "$work"' EXIT

# NAME LOG-ENTRIES: a sample appliance, package enabled, whose
# administrator's view 1 holds the folder /big and whose log holds
# LOG-ENTRIES entries of that view.
make_root() {
  local root=$work/$1
  python3 "$src/appliance/web/sample_root.py" "$root" --seed "$seed" >/dev/null
  mkdir -p "$root/var/packages/Tarnwell/etc"
  : >"$root/var/packages/Tarnwell/enabled"
  echo 'status="done"' >"$root/var/packages/Tarnwell/etc/enable_status"
  cat >"$work/$1.json" <<JSON
{"views": [{"view_id": 1, "generate": [{"parent": "/big", "count": $children, "name": "file-{i}",
   "width": 7, "mtime": 1600000000, "mtime_step": 7, "size": 4096}]}],
 "log_generate": [{"count": $2, "type": 4, "username": "admin", "uid": 1024, "view_id": 1,
   "share_name": "admin", "time": 1600000000, "s": ["/big/file-0000001"], "p": ["12", "0"]}]}
JSON
  TARNWELL_ROOT=$root "$seed" "$work/$1.json" "$root/volume1/@tarnwell/@sync" >/dev/null
  # Generated nodes have no version; give each one so that the page lists them.
  sqlite3 "$root/volume1/@tarnwell/@sync/view/1/view-db.sqlite" \
    "UPDATE node SET sync_id = id WHERE sync_id = 0;"
}
make_root small "$small"
make_root large "$large"

# KIND ROOT: the sqlite3 file and the SQL of one page.
store_of() { [ "$1" = list ] && echo view/1/view-db.sqlite || echo log-db.sqlite; }
page_sql() {
  local db=$2/volume1/@tarnwell/@sync/$(store_of "$1")
  if [ "$1" = list ]; then
    local folder
    folder=$(sqlite3 "$db" "SELECT id FROM node WHERE path = '/big';")
    echo "SELECT id, sync_id, flags, ver_cnt, mtime, size, name, path FROM node WHERE parent_id = $folder ORDER BY mtime DESC, id DESC LIMIT 100 OFFSET 0; SELECT count(*) FROM node WHERE parent_id = $folder;"
  else
    echo "SELECT id, type, uid, username, view_id, share_name, share_type, time, s_args, p_args FROM log ORDER BY time DESC, id DESC LIMIT 601 OFFSET 0;"
  fi
}
query_of() {
  [ "$1" = list ] && echo "action=list_node&target=admin&path=/big&limit=100&offset=0" ||
    echo "action=log_enum&share_type=all&get_all=false&limit=100&start=0"
}
# WHO KIND ROOT: "wall-us cpu-us faults" per request, averaged over $runs.
measure() {
  local root=$work/$3
  if [ "$1" = ours ]; then
    env -i PATH="$PATH" TARNWELL_ROOT="$root" REQUEST_METHOD=GET QUERY_STRING="$(query_of "$2")" \
      REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1 \
      "$spawn" "$runs" /dev/null "$build/adminapi/adminapi"
  else
    page_sql "$2" "$root" >"$work/page.sql"
    "$spawn" "$runs" "$work/page.sql" "$(command -v sqlite3)" \
      "$root/volume1/@tarnwell/@sync/$(store_of "$2")"
  fi
}

# A reply that is not a full page means the figures measure something else.
check_page() {
  local n
  n=$(env -i PATH="$PATH" TARNWELL_ROOT="$work/$2" REQUEST_METHOD=GET QUERY_STRING="$(query_of "$1")" \
    REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1 "$build/adminapi/adminapi" |
    python3 -c 'import json, sys; t = sys.stdin.read(); print(len(json.loads(t[t.index("\r\n\r\n") + 4:])["items"]))')
  [ "$n" = 100 ] || { echo "$1 on $2: $n items, not 100" >&2; exit 1; }
}

row() {  # LABEL KIND ROOT
  check_page "$2" "$3"
  local ours_wall="" ours_cpu="" peer_wall="" peer_cpu="" o p
  for _ in $(seq "$rounds"); do
    o=$(measure ours "$2" "$3")
    p=$(measure shell "$2" "$3")
    ours_wall="$ours_wall ${o%% *}"
    peer_wall="$peer_wall ${p%% *}"
    ours_cpu="$ours_cpu $(echo "$o" | awk '{ print $2 }')"
    peer_cpu="$peer_cpu $(echo "$p" | awk '{ print $2 }')"
  done
  local ow oc pw pc
  ow=$(echo "$ours_wall" | median)
  oc=$(echo "$ours_cpu" | median)
  pw=$(echo "$peer_wall" | median)
  pc=$(echo "$peer_cpu" | median)
  echo "$1 $ow $oc $pw $pc" | awk '{ printf "%-34s ours %7.0f us wall %7.0f us CPU | shell %7.0f us wall %7.0f us CPU | %.2fx wall %.2fx CPU (aim 2)\n", $1, $2, $3, $4, $5, $2 / $4, $3 / $5 }'
}

echo "medians of $rounds rounds x $runs requests; folder of $children nodes"
row "list_node/100-of-$children" list large
row "log_enum/100-of-$small" log small
row "log_enum/100-of-$large" log large
