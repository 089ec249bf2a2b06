#!/usr/bin/env python3
"""Times the kelvara command line's plain and cells output on large Chinese text.

usage: cli_output_bench.py KELVARA [--sizes MB,MB] [--repeat N] [--cores N]

For each size of text (the zh_CN manual pages, as cli_bench.py takes them),
the Unicode braille and the cells JSON (-t cells, some two hundred bytes of
output a character) are written to /dev/null, on every core the process may
use and pinned to its first N cores (taskset -c 0-5 by default), the runs of
each kind alternating. Prints the median and best wall time and the largest
peak resident size of each. Peak memory should not grow with the size of the
text, and the cells output should stay within a small multiple of the plain
run's memory. The machine is shared and noisy: compare the medians of one run,
or run it under ../shared/tools/under_load.sh to see the command line on a
busy machine.
"""
import argparse
import os
import pathlib
import statistics
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cli_bench import HAN, MB, ZH_MAN_DIR, manual_text, run  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelvara")
    parser.add_argument("--sizes", default="4,64", help="sizes of the text in MB, comma separated")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--cores", type=int, default=6, help="cores of the pinned runs")
    opts = parser.parse_args()
    sizes = [float(s) for s in opts.sizes.split(",") if s]
    allowed = sorted(os.sched_getaffinity(0))
    pinned = set(allowed[: max(1, opts.cores)])

    with tempfile.TemporaryDirectory() as folder:
        print(f"{opts.repeat} runs of each; {len(allowed)} cores, pinned runs on {len(pinned)}")
        print(f"{'':34} {'median':>9} {'best':>9} {'peak':>9}")
        for size in sizes:
            text = manual_text(ZH_MAN_DIR, HAN, int(size * MB))
            if not text.strip():
                sys.exit("cli_output_bench: no Chinese text found under " + str(ZH_MAN_DIR))
            path = pathlib.Path(folder) / f"zh-{size:g}.txt"
            path.write_text(text, encoding="utf-8")
            del text
            kinds = []
            for output in ("unicode", "cells"):
                for cores in ("all", "pinned"):
                    kinds.append((output, cores))
            results = {kind: [] for kind in kinds}
            for _ in range(opts.repeat):
                for output, cores in kinds:
                    argv = [opts.kelvara, "-p", "cn_current", "-q", "-f", str(path), "-t", output]
                    if cores == "all":
                        seconds, peak, status = run(argv)
                    else:
                        seconds, peak, status = pinned_run(argv, pinned)
                    if status != 0:
                        sys.exit(f"cli_output_bench: {opts.kelvara} exited with status {status}")
                    results[(output, cores)].append((seconds, peak))
            for output, cores in kinds:
                times = [t for t, _ in results[(output, cores)]]
                peak = max(p for _, p in results[(output, cores)])
                label = f"{size:g} MB, {output}, {'all cores' if cores == 'all' else 'pinned'}"
                print(f"{label:34} {statistics.median(times):8.2f}s {min(times):8.2f}s "
                      f"{peak / 1024:7.1f}MB")


def pinned_run(argv, cores):
    """run() on the given cores: taskset's way, through the child's affinity."""
    pid = os.getpid()
    before = os.sched_getaffinity(pid)
    os.sched_setaffinity(pid, cores)
    try:
        # The child inherits the mask; the bench's own process gets it back.
        return run(argv)
    finally:
        os.sched_setaffinity(pid, before)


if __name__ == "__main__":
    main()
