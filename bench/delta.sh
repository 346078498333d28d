#!/usr/bin/env bash
# Signature, delta and patch of a 256 MiB file (and a version with about 1%
# of its blocks changed and some bytes inserted), timed for our engine and
# for rdiff on the same files; prints our time / rdiff's time for each.
# Each step runs five times, each time after its output is removed and
# dirty pages are written back (so no run pays for another's writeback);
# the best time counts.
set -euo pipefail
drv="${TW_BUILD_DIR:?}/bench/bench_delta"
size_mib=${DELTA_BENCH_MIB:-256}
work=$(mktemp -d "${TMPDIR:-/tmp}/tw-delta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c $((size_mib << 20)) /dev/urandom > old
"$drv" mutate old new
rdiff -H md4 -R rollsum -b 2048 -S 8 signature old sig.rdiff
rdiff delta sig.rdiff new delta.rdiff

best() {  # OUTPUT COMMAND...: best of five wall-clock seconds
    local out=$1 best=""
    shift
    for _ in 1 2 3 4 5; do
        local t0 t1
        rm -f "$out"
        sync
        t0=$(date +%s.%N)
        "$@"
        t1=$(date +%s.%N)
        best=$(echo "$t0 $t1 ${best:-1e9}" | awk '{d = $2 - $1; print (d < $3 ? d : $3)}')
    done
    echo "$best"
}

sig_ours=$(best sig.ours "$drv" signature old sig.ours)
sig_rdiff=$(best sig.rdiff rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature old sig.rdiff)
cmp sig.ours sig.rdiff
delta_ours=$(best delta.ours "$drv" delta sig.rdiff new delta.ours)
delta_rdiff=$(best delta.rdiff rdiff -f delta sig.rdiff new delta.rdiff)
# Both engines patch rdiff's delta, so they do the same work.
patch_ours=$(best out.ours "$drv" patch old delta.rdiff out.ours)
patch_rdiff=$(best out.rdiff rdiff -f patch old delta.rdiff out.rdiff)
cmp out.ours new
cmp out.rdiff new
rdiff -f patch old delta.ours out.check && cmp out.check new

report() {
    awk -v n="$1" -v a="$2" -v b="$3" \
        'BEGIN { printf "%-9s ours %.3fs  rdiff %.3fs  ratio %.2f\n", n, a, b, a / b }'
}
echo "delta engine, ${size_mib} MiB file, delta sizes: ours $(stat -c %s delta.ours), rdiff $(stat -c %s delta.rdiff)"
report signature "$sig_ours" "$sig_rdiff"
report delta "$delta_ours" "$delta_rdiff"
report patch "$patch_ours" "$patch_rdiff"
