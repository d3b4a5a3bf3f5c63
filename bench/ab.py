#!/usr/bin/env python3
"""Times two commands in alternation: A, B, A, B, ... after one warm-up run
of each, so that drifts in the machine's speed fall on both alike.

    ab.py OUT.json PAIRS A-COMMAND... -- B-COMMAND...

Each command is run as given (no shell), standard output to /dev/null; an
environment setting goes in front through env(1).  Writes the wall times of
both and the ratio of each pair (B's time over A's) to OUT.json."""

import json
import statistics
import subprocess
import sys
import time


def run(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def main(argv):
    out, pairs, rest = argv[1], int(argv[2]), argv[3:]
    cut = rest.index("--")
    a, b = rest[:cut], rest[cut + 1:]
    run(a)
    run(b)
    times_a, times_b = [], []
    for _ in range(pairs):
        times_a.append(run(a))
        times_b.append(run(b))
    result = {
        "a": a, "b": b, "times_a": times_a, "times_b": times_b,
        "median_a": statistics.median(times_a), "median_b": statistics.median(times_b),
        "pair_ratio": statistics.median(y / x for x, y in zip(times_a, times_b)),
    }
    with open(out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main(sys.argv)
