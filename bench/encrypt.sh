#!/usr/bin/env bash
# 256 MiB through Lumacore::EncryptIO (bench_encrypt) against `openssl enc`
# on the same data, with `cp` of the same file as the floor. Best of 3 runs
# each. The files live in BENCH_DIR (default: /dev/shm when present, so the
# disk does not hide the cipher path).
set -euo pipefail
build=${TW_BUILD_DIR:?run through scripts/bench}
driver="$build/bench/bench_encrypt"
base=${BENCH_DIR:-$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")}
dir=$(mktemp -d "$base/tw-encrypt-bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
size_mib=${BENCH_MIB:-256}
key="bench-share-key"
key_hex=$(printf '%s' "$key" | od -An -tx1 | tr -d ' \n'; printf '%0*d' $((64 - 2 * ${#key})) 0)
iv_hex=34303731383236350000000000000000
head -c $((size_mib * 1048576)) /dev/urandom >"$dir/plain"

best() {  # best wall time in seconds of 3 runs of "$@"
  local best_ns= t0 t1
  for _ in 1 2 3; do
    t0=$(date +%s%N); "$@"; t1=$(date +%s%N)
    local ns=$((t1 - t0))
    if [ -z "$best_ns" ] || [ "$ns" -lt "$best_ns" ]; then best_ns=$ns; fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}
ossl() { openssl enc -aes-256-cbc "$1" -K "$key_hex" -iv "$iv_hex" -in "$2" -out "$3"; }

cp_s=$(best cp "$dir/plain" "$dir/copy")
ossl_enc_s=$(best ossl -e "$dir/plain" "$dir/theirs.enc")
ours_enc_s=$(best "$driver" encrypt "$key" "$dir/plain" "$dir/ours.enc")
cmp -s "$dir/ours.enc" "$dir/theirs.enc" || { echo "ciphertexts differ"; exit 1; }
ossl_dec_s=$(best ossl -d "$dir/theirs.enc" "$dir/theirs.dec")
ours_dec_s=$(best "$driver" decrypt "$key" "$dir/theirs.enc" "$dir/ours.dec")
cmp -s "$dir/ours.dec" "$dir/plain" || { echo "decryption differs"; exit 1; }

echo "data: $size_mib MiB in $base"
awk -v mib="$size_mib" -v cp="$cp_s" -v oe="$ossl_enc_s" -v ue="$ours_enc_s" \
    -v od="$ossl_dec_s" -v ud="$ours_dec_s" 'BEGIN {
  printf "%-22s %8s %10s\n", "", "seconds", "MiB/s"
  printf "%-22s %8.3f %10.0f\n", "cp (floor)", cp, mib / cp
  printf "%-22s %8.3f %10.0f\n", "openssl enc -e", oe, mib / oe
  printf "%-22s %8.3f %10.0f\n", "EncryptIO encrypt", ue, mib / ue
  printf "%-22s %8.3f %10.0f\n", "openssl enc -d", od, mib / od
  printf "%-22s %8.3f %10.0f\n", "EncryptIO decrypt", ud, mib / ud
  printf "encrypt: EncryptIO is %.2fx openssl enc (goal >= 1), %.2fx cp time\n", oe / ue, ue / cp
  printf "decrypt: EncryptIO is %.2fx openssl enc (goal >= 2), %.2fx cp time\n", od / ud, ud / cp
}'
