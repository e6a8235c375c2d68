#!/usr/bin/env bash
# `sign` of a prepared, archived PDF by a PAdES user, against `sha512sum` of the same file, as whole
# processes. The platform is bench_archive_platform (the fake platform with a document store and a
# signer that answers at once); before every signing, untimed, the input is prepared and archived
# afresh (`prepare --scope sign --upload`), since each signing appends a version to its document.
#
#   bench/sign_archived.sh [BUILD_DIR] [SIZE_MIB] [RUNS]     (defaults: build, 50, 10)
#
# RUNS interleaved pairs (bench/pairs.py): the median wall-clock time and peak memory of each
# command, and the median of the pairwise ratios with its range. The goals: at most 3x the time of
# sha512sum, and a peak memory of at most 1.5x the document + 64 MiB.
set -euo pipefail

build="${1:-build}"
mib="${2:-50}"
runs="${3:-10}"
bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$build/cli/main/tessellarium"
platform="$build/bench/bench_archive_platform"
. "$bench/lib.sh"
need_built sign_archived "$bin" "$platform"
need_tools sign_archived /usr/bin/time sha512sum python3
work_with_platform sign "$platform"
export HOME="$work"  # no configuration of the user's own

key=3c5e7b9d1f2a4c6e8b0d2f4a6c8e0b2d4f6a8f1c6a3e5b7d9f0a2c4e6b8d0f1a
tess=("$bin" --api "$api" --api-key key-123)
python3 "$bench/make_pdf.py" image "$mib" "$work/input.pdf"
"${tess[@]}" prepare --scope sign --upload --encryption-key "$key" -o "$work/prepared.pdf" "$work/input.pdf" > /dev/null
size=$(stat -c %s "$work/prepared.pdf")
fresh="rm -f '$work/signed.pdf' '$work/prepared.pdf' && $(printf '%q ' "${tess[@]}")"
fresh+="prepare --scope sign --upload --encryption-key $key -o '$work/prepared.pdf' '$work/input.pdf' && cat '$work/prepared.pdf' > /dev/null"

print_header
echo "sign of a $mib MiB archived document ($size bytes):"
python3 "$bench/pairs.py" --quiet-header --runs "$runs" --goal 3 --before "$fresh" \
  --memory-goal-mib "$(awk -v s="$size" 'BEGIN { printf "%.1f", 1.5 * s / 1048576 + 64 }')" \
  --name-a "sign (PAdES, archived)" --name-b sha512sum \
  -- "${tess[@]}" sign --encryption-key "$key" -o "$work/signed.pdf" "$work/prepared.pdf" \
  --vs sha512sum "$work/prepared.pdf"
