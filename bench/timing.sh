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

# The median of the numbers on standard input (blank-separated).
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
