#!/usr/bin/env bash
# The "diagnose" pack through adminapi as a CGI request (start-up, staging
# the links, the zip command behind its wrapper, the download headers)
# against plain `zip -q -0 -r -` of the same files, in the same rounds.
# Prints the medians and the ratio (aim: within 1.5x).
# Needs TW_BUILD_DIR (scripts/bench sets it) with adminapi and tarnwell-seed.
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
src=${TW_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
rounds=${TW_BENCH_ROUNDS:-5}
log_mib=${TW_BENCH_LOG_MIB:-16}
. "$src/bench/timing.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench-diagnose-XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
python3 "$src/appliance/web/sample_root.py" "$root" --seed "$build/appliance/seed/tarnwell-seed" >/dev/null

# Logs of a busy appliance: the system log and its generation, and every
# generation of the package logs.
for log in var/log/messages var/log/messages.1; do
  head -c $((log_mib * 2 << 20)) /dev/urandom > "$root/$log"
done
for log in syncfolder client memokeepd; do
  for generation in "" _0 _1 _2; do
    head -c $((log_mib << 20)) /dev/urandom > "$root/var/log/pelq/$log.log$generation"
  done
done

ours_pack=$work/ours.zip
peer_pack=$work/peer.zip
ours() {
  env -i PATH="$PATH" TARNWELL_ROOT="$root" REQUEST_METHOD=GET QUERY_STRING=action=diagnose \
    REMOTE_USER=admin AUTH_TYPE=Basic HTTP_HOST=127.0.0.1 "$build/adminapi/adminapi" > "$ours_pack"
}
# The same files, named as in the pack, zipped from the system root.
ours
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); open(sys.argv[2], "wb").write(d[d.index(b"\r\n\r\n") + 4:])' \
  "$ours_pack" "$work/body.zip"
unzip -Z1 "$work/body.zip" | grep -v '/$' > "$work/names"
echo "pack: $(wc -l < "$work/names") files, $(( $(stat -c %s "$work/body.zip") >> 20 )) MiB"
peer() { (cd "$root" && zip -q -0 -r - -@ < "$work/names" > "$peer_pack"); }

ours_times=""
peer_times=""
for _ in $(seq "$rounds"); do
  ours_times="$ours_times $(seconds "$ours_pack" ours)"
  peer_times="$peer_times $(seconds "$peer_pack" peer)"
done
unzip -tq "$peer_pack" >/dev/null
ours_median=$(echo "$ours_times" | median)
peer_median=$(echo "$peer_times" | median)
echo "diagnose through adminapi: $ours_median s (median of $rounds)"
echo "zip -q -0 -r of the same files: $peer_median s"
echo "$ours_median $peer_median" | awk '{ printf "ratio: %.2f (aim 1.5)\n", $1 / $2 }'
