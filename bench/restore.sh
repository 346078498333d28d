#!/usr/bin/env bash
# Restoring a version stored as a base plus 5 deltas (rdiff-made), timed
# for PatchFile against `rdiff patch` applied 5 times in a row on the same
# files; and the same version on an encrypted share (every piece encrypted
# by openssl with the share key and the fixed IV) against `openssl enc -d`
# of each piece followed by the 5 patches. Prints ours / peer for each, and
# our seconds per MiB at a quarter of the size and at the full size (equal
# per-MiB figures mean time linear in the file's size). Both sides remove
# their intermediate files, as a restore must. Every step runs five times,
# ours and the peer interleaved so that they share the machine's load; the
# median counts.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
drv="${TW_BUILD_DIR:?}/bench/bench_restore"
mutate="${TW_BUILD_DIR:?}/bench/bench_delta"
size_mib=${RESTORE_BENCH_MIB:-256}
key_text="bench-share-default-key"
key_hex=$(printf '%s' "$key_text" | od -An -tx1 | tr -d ' \n')
key_hex=$(printf '%-64s' "$key_hex" | tr ' ' 0)
iv_hex=$(printf '%-32s' "$(printf 40718265 | od -An -tx1 | tr -d ' \n')" | tr ' ' 0)
work=$(mktemp -d "${TMPDIR:-/tmp}/tw-restore-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tmp

source "$here/timing.sh"

# The peer pipelines, as one command each. Like a restore, they remove
# each intermediate file once it is used up.
rdiff_chain() {  # BASE OUT DELTA...
    local cur=$1 out=$2 i=0
    shift 2
    for d in "$@"; do
        i=$((i + 1))
        rdiff -f patch "$cur" "$d" "tmp/p$i"
        case "$cur" in tmp/*) rm -f "$cur" ;; esac
        cur="tmp/p$i"
    done
    mv "$cur" "$out"
}
openssl_rdiff_chain() {  # BASE OUT DELTA... (all encrypted)
    local base=$1 out=$2 plain=() i=0
    shift 2
    openssl enc -d -aes-256-cbc -K "$key_hex" -iv "$iv_hex" -in "$base" -out tmp/base
    for d in "$@"; do
        i=$((i + 1))
        openssl enc -d -aes-256-cbc -K "$key_hex" -iv "$iv_hex" -in "$d" -out "tmp/d$i"
        plain+=("tmp/d$i")
    done
    rdiff_chain tmp/base "$out" "${plain[@]}"
    rm -f "${plain[@]}"
}

# One repository: v0 stored whole, v1..v5 as rdiff deltas; .enc copies.
make_repository() {  # MIB
    rm -f v* d* sig
    head -c $(($1 << 20)) /dev/urandom > v0
    for i in 1 2 3 4 5; do
        "$mutate" mutate "v$((i - 1))" "v$i"
        rdiff -f signature "v$((i - 1))" sig
        rdiff -f delta sig "v$i" "d$i"
    done
    for f in v0 d1 d2 d3 d4 d5; do
        openssl enc -aes-256-cbc -K "$key_hex" -iv "$iv_hex" -in "$f" -out "$f.enc"
    done
}

small_mib=$((size_mib / 4))
make_repository "$small_mib"
small=""
for _ in 1 2 3 4 5; do
    small+=" $(seconds out.ours "$drv" - tmp out.ours v0 d1 d2 d3 d4 d5)"
    cmp out.ours v5
done

make_repository "$size_mib"
plain_ours="" plain_peer="" enc_ours="" enc_peer=""
for _ in 1 2 3 4 5; do
    plain_ours+=" $(seconds out.ours "$drv" - tmp out.ours v0 d1 d2 d3 d4 d5)"
    cmp out.ours v5
    plain_peer+=" $(seconds out.peer rdiff_chain v0 out.peer d1 d2 d3 d4 d5)"
    cmp out.peer v5
    enc_ours+=" $(seconds out.ours "$drv" "$key_text" tmp out.ours v0.enc d1.enc d2.enc d3.enc d4.enc d5.enc)"
    cmp out.ours v5
    enc_peer+=" $(seconds out.peer openssl_rdiff_chain v0.enc out.peer d1.enc d2.enc d3.enc d4.enc d5.enc)"
    cmp out.peer v5
done
[ -z "$(ls tmp)" ] || { echo "files left in the working folder: $(ls tmp)"; exit 1; }

echo "restore of a version stored as base + 5 deltas, ${size_mib} MiB (medians of 5)"
report plain "$(echo "$plain_ours" | median)" "rdiff x5" "$(echo "$plain_peer" | median)" 1.00
report encrypted "$(echo "$enc_ours" | median)" "openssl+rdiff" "$(echo "$enc_peer" | median)" 1.00
awk -v s="$(echo "$small" | median)" -v sm="$small_mib" -v l="$(echo "$plain_ours" | median)" -v lm="$size_mib" \
    'BEGIN { printf "linearity  ours %.4fs/MiB at %d MiB, %.4fs/MiB at %d MiB, ratio %.2f\n", s / sm, sm, l / lm, lm, (l / lm) / (s / sm) }'
