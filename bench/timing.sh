# Timing helpers for the bench/*.sh scripts (source this file).

# OUTPUT COMMAND...: wall-clock seconds of one run of COMMAND, after OUTPUT
# is removed and dirty pages are written back (so no run pays for another's
# writeback).
seconds() {
  local out=$1 t0 t1
  shift
  rm -rf "$out"
  sync
  t0=$(date +%s.%N)
  "$@"
  t1=$(date +%s.%N)
  echo "$t0 $t1" | awk '{ print $2 - $1 }'
}

# The median of the numbers on standard input (blank-separated); of an even
# count, the mean of the middle two.
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# NAME OURS PEER-NAME PEER [AIM]: one line of results (ours / peer); with
# AIM, whether that ratio stays at or below it.
report() {
  awk -v n="$1" -v a="$2" -v pn="$3" -v b="$4" -v aim="${5:-}" 'BEGIN {
    printf "%-16s ours %.3fs  %s %.3fs  ratio %.2f", n, a, pn, b, a / b
    if (aim != "") printf "  (aim <= %s: %s)", aim, (a / b <= aim ? "met" : "NOT MET")
    printf "\n"
  }'
}
