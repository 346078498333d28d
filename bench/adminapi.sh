#!/usr/bin/env bash
# Whole-process cost of one adminapi request run as CGI (environment and
# standard input set as the web server would), against spawning a trivial C
# program that prints a fixed reply (the floor), one row per kind of request:
#   framework only:           a form request for no action ("load"): start-up,
#                             caller check and the error reply;
#   form read, no stores:     "event_enum";
#   form read, stores:        "log_enum", one page of the activity log;
#   JSON write, stores+audit: "rotate_cnt_set" on one shared folder (opens
#                             the three stores, writes the count and an
#                             audit entry, closes them).
# A row whose action is not built yet says so and is skipped. A reference
# row, a C++ program that only answers through jsoncpp, shows what loading
# the shared libraries adminapi cannot avoid costs (Debian ships jsoncpp as
# a shared library only, and it brings the C++ runtime with it).
# ROUNDS rounds (default 5) of RUNS spawns (default 100) each, the programs
# interleaved within a round so that they share the machine's load; each
# figure is the median over the rounds: wall time, CPU time of the process
# (user + system, loading included) and its minor page faults (steady; on a
# virtual machine each costs about as much as 10 system calls). The system
# root lives in BENCH_DIR (default /dev/shm when present): on a disk, the
# stores' fdatasync calls measure the disk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/timing.sh"
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:?run through scripts/bench}
runs=${BENCH_RUNS:-100}
rounds=${BENCH_ROUNDS:-5}
driver="$build/bench/bench_cgi_exec"
adminapi="$build/adminapi/adminapi"
trivial="$build/bench/bench_trivial_cgi"
trivial_json="$build/bench/bench_trivial_json_cgi"
base=${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
root=$(mktemp -d "$base/tw-adminapi-bench.XXXXXX")
trap 'rm -rf "$root"' EXIT
python3 "$src/appliance/web/sample_root.py" "$root" --seed "$build/appliance/seed/tarnwell-seed" >/dev/null

export TARNWELL_ROOT=$root REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1:8080 \
       HTTP_USER_AGENT="Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"
: >"$root/empty"
json='{"action":"rotate_cnt_set","rotate_cnt":12,"share_names":["docs"]}'
printf '%s' "$json" >"$root/rotate.json"

# name | aim (times the trivial program) | expected reply text | stdin | CGI variables
rows=(
  "framework only (no action)|2|\"line\":4619|empty|REQUEST_METHOD=GET QUERY_STRING=action=load"
  "form read, no stores (event_enum)|2|\"success\":true|empty|REQUEST_METHOD=GET QUERY_STRING=action=event_enum"
  "form read, stores (log_enum)|4|\"success\":true|empty|REQUEST_METHOD=GET QUERY_STRING=action=log_enum&get_all=false&share_type=all&start=0&limit=50"
  "JSON write, stores + audit (rotate_cnt_set)|4|\"success\":true|rotate.json|REQUEST_METHOD=POST CONTENT_TYPE=application/json CONTENT_LENGTH=${#json}"
)

run_row() {  # stdin-name, CGI variables, program: one round's "wall cpu faults"
  local input=$1 vars=$2 program=$3
  # shellcheck disable=SC2086 # the variables are words on purpose
  env QUERY_STRING= CONTENT_TYPE= CONTENT_LENGTH= $vars "$driver" "$runs" "$root/$input" "$program"
}

# Each request once by hand first: it must answer as expected.
active=()
for i in "${!rows[@]}"; do
  IFS='|' read -r name aim expect input vars <<<"${rows[$i]}"
  # shellcheck disable=SC2086
  out=$(env QUERY_STRING= CONTENT_TYPE= CONTENT_LENGTH= $vars "$adminapi" <"$root/$input")
  case "$out" in
    *"$expect"*) active+=("$i") ;;
    *'"line":4619'* | *'"line":4678'*) echo "$name: not built yet, skipped" ;;
    *) echo "$name: unexpected reply: $out"; exit 1 ;;
  esac
done

declare -A wall cpu faults
for ((r = 0; r < rounds; ++r)); do
  read -r w c f < <(run_row empty "REQUEST_METHOD=GET" "$trivial")
  wall[floor]+=" $w"; cpu[floor]+=" $c"; faults[floor]+=" $f"
  read -r w c f < <(run_row empty "REQUEST_METHOD=GET" "$trivial_json")
  wall[json]+=" $w"; cpu[json]+=" $c"; faults[json]+=" $f"
  for i in "${active[@]}"; do
    IFS='|' read -r name aim expect input vars <<<"${rows[$i]}"
    read -r w c f < <(run_row "$input" "$vars" "$adminapi")
    wall[$i]+=" $w"; cpu[$i]+=" $c"; faults[$i]+=" $f"
  done
done

echo "system root in $base; medians of $rounds rounds x $runs requests"
fw=$(median <<<"${wall[floor]}"); fc=$(median <<<"${cpu[floor]}"); ff=$(median <<<"${faults[floor]}")
printf "%-46s %9s %9s %7s %12s %5s\n" "per request" "wall us" "cpu us" "faults" "wall/cpu x" "aim"
printf "%-46s %9.0f %9.0f %7.0f\n" "trivial C program (floor)" "$fw" "$fc" "$ff"
awk -v w="$(median <<<"${wall[json]}")" -v c="$(median <<<"${cpu[json]}")" -v f="$(median <<<"${faults[json]}")" \
    -v fw="$fw" -v fc="$fc" 'BEGIN {
  printf "%-46s %9.0f %9.0f %7.0f %5.2f/%-5.2f  (reference)\n", "C++ program answering through jsoncpp", w, c, f, w / fw, c / fc
}'
for i in "${active[@]}"; do
  IFS='|' read -r name aim expect input vars <<<"${rows[$i]}"
  w=$(median <<<"${wall[$i]}"); c=$(median <<<"${cpu[$i]}"); f=$(median <<<"${faults[$i]}")
  awk -v n="$name" -v w="$w" -v c="$c" -v f="$f" -v fw="$fw" -v fc="$fc" -v aim="$aim" 'BEGIN {
    rw = w / fw; rc = c / fc
    printf "%-46s %9.0f %9.0f %7.0f %5.2f/%-5.2f  <=%d %s\n", n, w, c, f, rw, rc, aim,
      (rw <= aim && rc <= aim) ? "met" : "NOT MET"
  }'
done
