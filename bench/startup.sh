#!/bin/sh
# Start-up time of `tessellarium --version` against `qpdf --version`: RUNS paired runs (A B A B ...,
# so drift of a shared machine hits both alike), each a whole process timed from outside; prints
# the median of each and the median of the per-pair ratios A/B.
#
#   bench/startup.sh [BINARY] [RUNS]     (defaults: build/cli/main/tessellarium, 20)
set -eu
bin=${1:-build/cli/main/tessellarium}
runs=${2:-20}
command -v qpdf >/dev/null || { echo "qpdf is not installed" >&2; exit 2; }
[ -x "$bin" ] || { echo "no executable at $bin (build it first)" >&2; exit 2; }
exec python3 - "$bin" "$runs" <<'PY'
import statistics, subprocess, sys, time

bin, runs = sys.argv[1], int(sys.argv[2])
a_cmd, b_cmd = [bin, "--version"], ["qpdf", "--version"]

def once(cmd):
    t0 = time.perf_counter_ns()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - t0) / 1e6

once(a_cmd); once(b_cmd)  # warm-up: page cache, dynamic loader cache
a, b = [], []
for _ in range(runs):
    a.append(once(a_cmd))
    b.append(once(b_cmd))
ratios = [x / y for x, y in zip(a, b)]
print(f"runs: {runs} pairs")
print(f"A {' '.join(a_cmd)}: median {statistics.median(a):.2f} ms (min {min(a):.2f}, max {max(a):.2f})")
print(f"B {' '.join(b_cmd)}: median {statistics.median(b):.2f} ms (min {min(b):.2f}, max {max(b):.2f})")
print(f"A/B: median {statistics.median(ratios):.3f} (min {min(ratios):.3f}, max {max(ratios):.3f})")
PY
