#!/usr/bin/env bash
# The delta engine against rdiff on the same files: signature and delta of
# a 256 MiB file and a version with about 1% of its blocks changed and some
# bytes inserted, and patching that delta (rdiff's, so both do the same
# work) at 64 MiB, 256 MiB and 1 GiB, where `cp` of the result file is the
# floor (a patch is bound by moving the basis bytes through the page cache).
# Every step runs five times, the tools interleaved so that they share the
# machine's load, each time after its output is removed and dirty pages are
# written back (so no run pays for another's writeback); the median counts.
# DELTA_BENCH_SIZES (MiB, default "64 256 1024") chooses the patch sizes,
# DELTA_BENCH_MIB (default 256) the size of the signature and delta steps;
# TMPDIR chooses the file system.
set -euo pipefail
source "$(cd "$(dirname "$0")" && pwd)/timing.sh"
drv="${TW_BUILD_DIR:?}/bench/bench_delta"
sizes=${DELTA_BENCH_SIZES:-64 256 1024}
main_mib=${DELTA_BENCH_MIB:-256}
work=$(mktemp -d "${TMPDIR:-/tmp}/tw-delta-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

current_mib=""
make_inputs() {  # MIB: old, new, rdiff's signature and delta of that size
  [ "$1" = "$current_mib" ] && return
  current_mib=$1
  # Written in 1 MiB blocks, as the sync server writes a file: the page
  # cache keeps what small writes made in small pieces, and each later
  # read of them costs more (cp reads "new", which the driver writes whole).
  dd if=/dev/urandom of=old bs=1M count="$1" iflag=fullblock status=none
  "$drv" mutate old new
  rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature old sig.rdiff
  rdiff -f delta sig.rdiff new delta.rdiff
}


make_inputs "$main_mib"
s_ours="" s_rdiff="" d_ours="" d_rdiff=""
for _ in 1 2 3 4 5; do
  s_ours+=" $(seconds sig.ours "$drv" signature old sig.ours)"
  s_rdiff+=" $(seconds sig.check rdiff -f -H md4 -R rollsum -b 2048 -S 8 signature old sig.check)"
  d_ours+=" $(seconds delta.ours "$drv" delta sig.rdiff new delta.ours)"
  d_rdiff+=" $(seconds delta.check rdiff -f delta sig.rdiff new delta.check)"
done
cmp sig.ours sig.rdiff
rdiff -f patch old delta.ours out.check && cmp out.check new
echo "delta engine, ${main_mib} MiB file, delta sizes: ours $(stat -c %s delta.ours), rdiff $(stat -c %s delta.rdiff); medians of 5"
report signature "$(median <<<"$s_ours")" rdiff "$(median <<<"$s_rdiff")"
report delta "$(median <<<"$d_ours")" rdiff "$(median <<<"$d_rdiff")"

for mib in $sizes; do
  make_inputs "$mib"
  p_ours="" p_rdiff="" p_cp=""
  for _ in 1 2 3 4 5; do
    p_ours+=" $(seconds out.ours "$drv" patch old delta.rdiff out.ours)"
    p_rdiff+=" $(seconds out.rdiff rdiff -f patch old delta.rdiff out.rdiff)"
    p_cp+=" $(seconds out.cp cp new out.cp)"
  done
  cmp out.ours new
  cmp out.rdiff new
  ours=$(median <<<"$p_ours")
  aim=1.2
  [ "$mib" -lt 256 ] && aim=1.5
  report "patch ${mib} MiB" "$ours" cp "$(median <<<"$p_cp")" "$aim"
  report "patch ${mib} MiB" "$ours" rdiff "$(median <<<"$p_rdiff")" 1
  rm -f out.ours out.rdiff out.cp
done
