#!/bin/sh
# Start-up time of `tessellarium --version` against `qpdf --version`: RUNS interleaved pairs
# (A B A B ..., so that drift of a shared machine hits both alike), each a whole process timed
# from outside; prints the median of each with its range, their peak memory, and the median of
# the per-pair ratios A/B with its range. The goal: at most 1.0.
#
#   bench/startup.sh [BINARY] [RUNS]     (defaults: build/cli/main/tessellarium, 20)
set -eu
bin=${1:-build/cli/main/tessellarium}
runs=${2:-20}
command -v qpdf >/dev/null || { echo "qpdf is not installed" >&2; exit 2; }
[ -x "$bin" ] || { echo "no executable at $bin (build it first)" >&2; exit 2; }
exec python3 "$(dirname "$0")/pairs.py" --runs "$runs" --warmup 2 --goal 1.0 -- "$bin" --version --vs qpdf --version
