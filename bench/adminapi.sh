#!/usr/bin/env bash
# Whole-process cost of one adminapi request run as CGI (environment and
# standard input set as the web server would), against spawning a trivial C
# program that prints a fixed reply. Two requests:
#   without stores: a form request the dispatcher answers without opening the
#                   package stores;
#   with stores:    "rotate_cnt_set" on one shared folder (opens the three
#                   stores, writes the count and an audit entry, closes them).
# Each: best of 3 rounds of RUNS spawns (bench_cgi_exec), as wall time and
# as CPU time of the process (steadier on a busy machine). The system root
# lives in BENCH_DIR (default /dev/shm when present): on a disk, the stores'
# fdatasync calls (about 14 per state-changing request) measure the disk.
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:?run through scripts/bench}
runs=${BENCH_RUNS:-300}
driver="$build/bench/bench_cgi_exec"
adminapi="$build/adminapi/adminapi"
base=${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
root=$(mktemp -d "$base/tw-adminapi-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
python3 "$src/appliance/web/sample_root.py" "$root" --seed "$build/appliance/seed/tarnwell-seed" >/dev/null

export TARNWELL_ROOT=$root REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1:8080 \
       HTTP_USER_AGENT="Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"
: >"$root/empty"
body='{"action":"rotate_cnt_set","rotate_cnt":12,"share_names":["docs"]}'
printf '%s' "$body" >"$root/body.json"

# Each request once by hand first: it must answer as expected.
check() {  # expected-text, then the request runs with the current environment
  local out
  out=$("$adminapi" <"$1")
  case "$out" in *"$2"*) ;; *) echo "unexpected reply: $out"; exit 1 ;; esac
}

export REQUEST_METHOD=GET QUERY_STRING=action=load CONTENT_TYPE= CONTENT_LENGTH=
check "$root/empty" '"line":4619'
trivial_us=$("$driver" "$runs" "$root/empty" "$build/bench/bench_trivial_cgi")
plain_us=$("$driver" "$runs" "$root/empty" "$adminapi")

export REQUEST_METHOD=POST QUERY_STRING= CONTENT_TYPE=application/json CONTENT_LENGTH=${#body}
check "$root/body.json" '"success":true'
stores_us=$("$driver" "$runs" "$root/body.json" "$adminapi")

echo "system root in $base"
awk -v t="$trivial_us" -v p="$plain_us" -v s="$stores_us" -v n="$runs" 'BEGIN {
  split(t, T, " "); split(p, P, " "); split(s, S, " ")
  printf "%-36s %10s %10s\n", "per request (best of 3 x " n ")", "wall us", "cpu us"
  printf "%-36s %10.1f %10.1f\n", "trivial C program (floor)", T[1], T[2]
  printf "%-36s %10.1f %10.1f\n", "adminapi, no stores", P[1], P[2]
  printf "%-36s %10.1f %10.1f\n", "adminapi, rotate_cnt_set (stores)", S[1], S[2]
  printf "without stores: %.2fx wall, %.2fx cpu of the trivial program (aim < 4)\n", P[1] / T[1], P[2] / T[2]
  printf "with stores:    %.2fx wall, %.2fx cpu of the trivial program (aim < 8)\n", S[1] / T[1], S[2] / T[2]
}'
