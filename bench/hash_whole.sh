#!/usr/bin/env bash
# Whole-file hashing as whole processes: `tessellarium hash FILE` (the document hash, Keccak-256
# and SHA-512 over one read, after the client-configuration check against the fake platform that
# this script starts) against `openssl dgst -sha3-256 FILE` (the same permutation and rate), for
# files of random bytes made under /tmp and deleted afterwards.
#
#   bench/hash_whole.sh [BUILD_DIR] [RUNS]      (defaults: build, 10)
#   HASH_WHOLE_SIZES_MIB="64 512 2048"         the sizes, in MiB
#
# Per size, RUNS interleaved pairs with the file in the page cache (bench/pairs.py): the median
# wall-clock time and peak memory of each command, and the median of the pairwise ratios with its
# range. The goal: at most 0.95 at 64 MiB and at most 1.0 at every size.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-10}
SIZES_MIB=(${HASH_WHOLE_SIZES_MIB:-64 512 2048})
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$BUILD/cli/main/tessellarium"
fake="$BUILD/tests/fakeplatform/fake-platform"
. "$here/lib.sh"
need_built hash_whole "$bin" "$fake"
need_tools hash_whole /usr/bin/time openssl python3
# The command is not listed by --help; its own help names it.
"$bin" hash --help 2>/dev/null | grep -qE "^[[:space:]]*[^[:space:]]*tessellarium hash( |$)" ||
  { echo "hash_whole: $bin has no hash command" >&2; exit 2; }

work_with_platform hash-whole "$fake" --host 127.0.0.1 --port 0

print_header
for mib in "${SIZES_MIB[@]}"; do
  file="$work/doc-$mib.bin"
  # Random-looking bytes, fast: AES-CTR of zeros (openssl stops on the closed pipe).
  { openssl enc -aes-128-ctr -pass pass:bench -nosalt -pbkdf2 -in /dev/zero 2>/dev/null || true; } |
    head -c "$((mib << 20))" >"$file"
  [ "$(stat -c %s "$file")" -eq "$((mib << 20))" ] || { echo "hash_whole: could not make $file" >&2; exit 1; }
  goal=1.0
  [ "$mib" -gt 64 ] || goal=0.95
  echo "$mib MiB:"
  python3 "$here/pairs.py" --quiet-header --runs "$RUNS" --goal "$goal" --name-a "tessellarium hash" \
    --name-b "openssl dgst -sha3-256" -- "$bin" --api "$api" --api-key bench hash "$file" \
    --vs openssl dgst -sha3-256 "$file"
  rm -f "$file"
done
