#!/usr/bin/env bash
# Whole-file hashing as whole processes: the document hash (Keccak-256 and SHA-512 over one
# read) against `openssl dgst -sha3-256` (the same permutation and rate) on the same file, for
# 64 MiB, 512 MiB and 2 GiB files of random bytes made under /tmp and deleted afterwards.
# The goal is at most 1.1 times openssl's wall-clock time, with memory constant.
#
#   bench/hash_whole.sh [BUILD_DIR] [RUNS]
#
# The two commands run in turn (A B A B ...) after one warm-up each, with the file in the page
# cache; each run is timed by /usr/bin/time. Printed per size: the median wall-clock seconds
# and peak resident memory of each command, and the median of the pairwise ratios A/B.
# `tessellarium hash FILE` is timed when the binary has that command, else bench_hash_file.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-5}
SIZES_MIB=(${HASH_WHOLE_SIZES_MIB:-64 512 2048})

prog=()
if [ -x "$BUILD/cli/main/tessellarium" ] && "$BUILD/cli/main/tessellarium" --help 2>/dev/null | grep -qE '^[[:space:]]+hash[[:space:]]'; then
  prog=("$BUILD/cli/main/tessellarium" hash)
elif [ -x "$BUILD/bench/bench_hash_file" ]; then
  prog=("$BUILD/bench/bench_hash_file")
else
  echo "hash_whole: build bench_hash_file first (cmake --build $BUILD --target bench_hash_file)" >&2
  exit 2
fi
for tool in /usr/bin/time openssl; do
  command -v "$tool" >/dev/null || { echo "hash_whole: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/tess-hash-whole.XXXXXX)
trap 'rm -rf "$work"' EXIT

# One timed run: prints "<wall seconds> <peak KiB>".
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-9s %-12s %-10s %-12s %-10s %s\n' size ours_s ours_MiB openssl_s openssl_MiB ratio
for mib in "${SIZES_MIB[@]}"; do
  file="$work/doc-$mib.bin"
  # Random-looking bytes, fast: AES-CTR of zeros (openssl stops on the closed pipe).
  { openssl enc -aes-128-ctr -pass pass:bench -nosalt -pbkdf2 -in /dev/zero 2>/dev/null || true; } |
    head -c "$((mib << 20))" >"$file"
  [ "$(stat -c %s "$file")" -eq "$((mib << 20))" ] || { echo "hash_whole: could not make $file" >&2; exit 1; }
  cat "$file" >/dev/null
  timed "${prog[@]}" "$file" >/dev/null
  timed openssl dgst -sha3-256 "$file" >/dev/null
  : >"$work/a"; : >"$work/b"; : >"$work/r"
  for _ in $(seq "$RUNS"); do
    read -r wa ma < <(timed "${prog[@]}" "$file")
    read -r wb mb < <(timed openssl dgst -sha3-256 "$file")
    echo "$wa $ma" >>"$work/a"
    echo "$wb $mb" >>"$work/b"
    awk -v a="$wa" -v b="$wb" 'BEGIN { if (b > 0) printf "%.3f\n", a / b }' >>"$work/r"
  done
  printf '%-9s %-12s %-10s %-12s %-10s %s\n' "${mib}MiB" \
    "$(cut -d' ' -f1 "$work/a" | median)" "$(cut -d' ' -f2 "$work/a" | median | awk '{ printf "%.0f", $1 / 1024 }')" \
    "$(cut -d' ' -f1 "$work/b" | median)" "$(cut -d' ' -f2 "$work/b" | median | awk '{ printf "%.0f", $1 / 1024 }')" \
    "$(median <"$work/r")"
  rm -f "$file"
done
