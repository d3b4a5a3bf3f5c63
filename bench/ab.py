#!/usr/bin/env python3
"""Times two commands in alternation: A, B, A, B, ... after one warm-up run
of each, so that drifts in the machine's speed fall on both alike.

    ab.py OUT.json PAIRS A-COMMAND... -- B-COMMAND...

Each command is run as given (no shell), standard output to /dev/null; an
environment setting goes in front through env(1).  Writes the wall times of
both and the ratio of each pair (B's time over A's) to OUT.json, and the CPU
time of each (user + system, its children included) with the median of the
pairs' CPU ratios (A's over B's)."""

import json
import os
import statistics
import subprocess
import sys
import time


def run(cmd):
    start = time.perf_counter()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        raise SystemExit(f"ab.py: {cmd} failed")
    return wall, usage.ru_utime + usage.ru_stime


def main(argv):
    out, pairs, rest = argv[1], int(argv[2]), argv[3:]
    cut = rest.index("--")
    a, b = rest[:cut], rest[cut + 1:]
    run(a)
    run(b)
    runs_a, runs_b = [], []
    for _ in range(pairs):
        runs_a.append(run(a))
        runs_b.append(run(b))
    times_a, times_b = [w for w, _ in runs_a], [w for w, _ in runs_b]
    cpu_a, cpu_b = [c for _, c in runs_a], [c for _, c in runs_b]
    result = {
        "a": a, "b": b, "times_a": times_a, "times_b": times_b,
        "median_a": statistics.median(times_a), "median_b": statistics.median(times_b),
        "pair_ratio": statistics.median(y / x for x, y in zip(times_a, times_b)),
        "cpu_a": statistics.median(cpu_a), "cpu_b": statistics.median(cpu_b),
        "cpu_ratio": statistics.median(x / y for x, y in zip(cpu_a, cpu_b)),
    }
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main(sys.argv)
