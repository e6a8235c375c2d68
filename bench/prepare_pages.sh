#!/usr/bin/env bash
# `tessellarium prepare` (against the fake platform this script starts) against `qpdf in.pdf
# out.pdf` on the same document, as whole processes, for documents of 50, 500 and 5000 pages of
# text (each page its own content stream of 55 lines, normalised once through qpdf as documents
# from the field usually are).
#
#   bench/prepare_pages.sh [BUILD_DIR] [RUNS]     (defaults: build, 10)
#   PREPARE_PAGES="50 500 5000"                  the page counts
#
# Per document, RUNS interleaved pairs (bench/pairs.py): the median wall-clock time and peak
# memory of each command, and the median of the pairwise ratios with its range. The goal: at most
# 1.0 from 50 pages on.
set -euo pipefail

BUILD=${1:-build}
RUNS=${2:-10}
PAGES=(${PREPARE_PAGES:-50 500 5000})
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin="$BUILD/cli/main/tessellarium"
fake="$BUILD/tests/fakeplatform/fake-platform"
. "$here/lib.sh"
need_built prepare_pages "$bin" "$fake"
need_tools prepare_pages /usr/bin/time qpdf python3
work_with_platform prepare-pages "$fake" --host 127.0.0.1 --port 0

print_header
for n in "${PAGES[@]}"; do
  python3 "$here/make_pdf.py" pages "$n" "$work/raw.pdf"
  qpdf "$work/raw.pdf" "$work/in.pdf"
  echo "$n pages ($(($(stat -c %s "$work/in.pdf") / 1024)) KiB):"
  python3 "$here/pairs.py" --quiet-header --runs "$RUNS" --goal 1.0 --before "rm -f '$work/out.pdf'" \
    --name-a "tessellarium prepare" --name-b "qpdf in.pdf out.pdf" \
    -- "$bin" --api "$api" --api-key bench prepare -o "$work/out.pdf" "$work/in.pdf" \
    --vs qpdf "$work/in.pdf" "$work/qpdf-out.pdf"
done
