#!/usr/bin/env python3
"""Two commands timed as whole processes in interleaved pairs (A B A B ...), the helper of the
bench/*.sh comparisons.

    bench/pairs.py [options] -- A_COMMAND [ARG ...] --vs B_COMMAND [ARG ...]

After --warmup runs of each (not counted), RUNS pairs: a run of A, then a run of B, so that the
drift of a shared machine weighs on both alike. Each run is started without a shell, its output
thrown away, and its wall-clock time measured from here. The peak resident memory comes from
--memory-runs further runs of each under /usr/bin/time (its "%M"): a process started straight from
this one would inherit this interpreter's own peak in the kernel's accounting. A run that fails
stops the whole comparison with status 1: a failed run is no timing.

Printed: a line with the date, the load average and the usable CPUs; per command the median
wall-clock time and peak memory with their ranges; the ratio A/B as the median of the per-pair
ratios with its range; and with --goal / --memory-goal-mib whether the median meets them (the
status stays 0 either way; the caller decides).

Options:
  --runs N              pairs counted (default 10)
  --warmup N            uncounted runs of each first (default 1)
  --name-a / --name-b   labels (default: the commands)
  --memory-runs N       runs of each under /usr/bin/time for the peak memory (default 3)
  --before CMD          a shell command run, untimed, before every run of A (e.g. removing an
                        output, or making a fresh input)
  --goal R              the ratio goal: A/B at most R
  --memory-goal-mib M   the memory goal: A's median peak at most M MiB
  --quiet-header        omit the date and load line (a script that prints it once itself)
"""
import argparse
import datetime
import os
import statistics
import subprocess
import sys
import time


def header():
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return f"# {now}, load average {load}, {len(os.sched_getaffinity(0))} usable CPUs"


def once(cmd, before=None):
    """One run of cmd: its wall-clock seconds."""
    if before:
        subprocess.run(before, shell=True, check=True, stdout=subprocess.DEVNULL)
    devnull = os.open(os.devnull, os.O_RDWR)
    try:
        t0 = time.perf_counter()
        pid = os.posix_spawnp(cmd[0], cmd, os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull, 0), (os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status = os.waitpid(pid, 0)
        wall = time.perf_counter() - t0
    finally:
        os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"pairs: {' '.join(cmd)} failed with status {code} (run it by hand to see why)")
    return wall


def peak_kib(cmd, before=None):
    """One run of cmd under /usr/bin/time: its peak resident memory in KiB."""
    if before:
        subprocess.run(before, shell=True, check=True, stdout=subprocess.DEVNULL)
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "--", *cmd], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit(f"pairs: {' '.join(cmd)} failed with status {r.returncode} (run it by hand to see why)")
    return int(r.stderr.strip().splitlines()[-1])


def spread(values, unit, scale=1.0, fmt="{:.3f}"):
    v = [x * scale for x in values]
    return f"{fmt.format(statistics.median(v))} {unit} ({fmt.format(min(v))}–{fmt.format(max(v))})"


def main():
    argv = sys.argv[1:]
    if "--" not in argv or "--vs" not in argv:
        sys.exit(__doc__)
    cut = argv.index("--")
    vs = argv.index("--vs")
    p = argparse.ArgumentParser(usage=__doc__)
    p.add_argument("--runs", type=int, default=10)
    p.add_argument("--warmup", type=int, default=1)
    p.add_argument("--name-a")
    p.add_argument("--name-b")
    p.add_argument("--memory-runs", type=int, default=3)
    p.add_argument("--before")
    p.add_argument("--goal", type=float)
    p.add_argument("--memory-goal-mib", type=float)
    p.add_argument("--quiet-header", action="store_true")
    opts = p.parse_args(argv[:cut])
    a, b = argv[cut + 1:vs], argv[vs + 1:]
    if not a or not b or opts.runs < 1:
        sys.exit(__doc__)
    name_a = opts.name_a or " ".join(a)
    name_b = opts.name_b or " ".join(b)

    for _ in range(opts.warmup):
        once(a, opts.before)
        once(b)
    ra, rb = [], []
    for _ in range(opts.runs):
        ra.append(once(a, opts.before))
        rb.append(once(b))
    ratios = [x / y for x, y in zip(ra, rb)]
    ma = [peak_kib(a, opts.before) for _ in range(max(1, opts.memory_runs))]
    mb = [peak_kib(b) for _ in range(max(1, opts.memory_runs))]

    if not opts.quiet_header:
        print(header())
    width = max(len(name_a), len(name_b))
    for name, walls, peaks in ((name_a, ra, ma), (name_b, rb, mb)):
        print(f"{name:<{width}}  wall {spread(walls, 'ms', 1000, '{:.1f}')}  peak memory {spread(peaks, 'MiB', 1 / 1024, '{:.1f}')}")
    ratio = statistics.median(ratios)
    line = f"A/B {name_a} / {name_b}: {ratio:.3f} (range {min(ratios):.3f}–{max(ratios):.3f}) over {opts.runs} pairs"
    if opts.goal is not None:
        line += f"; goal <= {opts.goal:g}: {'met' if ratio <= opts.goal else 'missed'}"
    print(line)
    if opts.memory_goal_mib is not None:
        peak = statistics.median(ma) / 1024
        print(f"peak memory of A: {peak:.1f} MiB; goal <= {opts.memory_goal_mib:.1f} MiB: "
              f"{'met' if peak <= opts.memory_goal_mib else 'missed'}")


if __name__ == "__main__":
    main()
