#!/usr/bin/env bash
# End-to-end cost of `register --digital-twin` on a large PDF against the fake platform, beside
# `sha512sum` of the same file, as whole processes. The fake platform answers the registration
# "success" at once, so no status-poll wait is counted, and keeps no uploaded archive copy (it
# would hold every run's).
#
#   bench/register_digital_archive.sh [BUILD_DIR] [SIZES_MIB] [RUNS]   (defaults: build, "50 200", 10)
#
# Per size, a one-page PDF carrying an incompressible image of about that size, and RUNS
# interleaved pairs (bench/pairs.py): the median wall-clock time and peak memory of each command,
# and the median of the pairwise ratios with its range. The goals: at most 3x the time of
# sha512sum, and a peak memory of at most 1.5x the document + 64 MiB.
set -euo pipefail

build="${1:-build}"
sizes=(${2:-50 200})
runs="${3:-10}"
bench="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
here="$(dirname "$bench")"
bin="$build/cli/main/tessellarium"
fake="$build/tests/fakeplatform/fake-platform"
. "$bench/lib.sh"
need_built register_digital_archive "$bin" "$fake"
need_tools register_digital_archive /usr/bin/time sha512sum python3
work_with_platform register "$fake" --host 127.0.0.1 --port 0 --template "$here/tests/pdfs/samples/template.pdf" \
  --statuses success --discard-uploads

print_header
for mib in "${sizes[@]}"; do
  python3 "$bench/make_pdf.py" image "$mib" "$work/big.pdf"
  size=$(stat -c %s "$work/big.pdf")
  echo "$mib MiB ($size bytes):"
  python3 "$bench/pairs.py" --quiet-header --runs "$runs" --goal 3 --before "rm -f '$work/out.pdf'" \
    --memory-goal-mib "$(awk -v s="$size" 'BEGIN { printf "%.1f", 1.5 * s / 1048576 + 64 }')" \
    --name-a "register --digital-twin" --name-b sha512sum \
    -- "$bin" --api "$api" --api-key bench register --digital-twin -o "$work/out.pdf" "$work/big.pdf" \
    --vs sha512sum "$work/big.pdf"
done
