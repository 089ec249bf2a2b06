#!/usr/bin/env python3
"""Many books on a few cores: the command line's own threads against GNU parallel.

usage: cli_parallel_bench.py KELVARA [--books N] [--mb MB] [--cores N] [--busy N] [--repeat N]
                             [--against OTHER_KELVARA]

The same N books (lines of the zh_CN manual pages, MB each, as cli_bench.py
takes them) are translated twice on the first `--cores` cores the process
may use, the two ways alternating in each round:
  threads   one `kelvara` per book after another, each with every worker its
            affinity mask allows;
  parallel  GNU parallel with one job per core, each job pinned to its own
            core (one worker).
With `--busy N`, N busy loops run on the same cores during both, as other
work on a shared machine would. Prints the best and median wall time of each
and the ratio threads / parallel: near 1 means the threads keep their cores
as well as separate processes do. Each round's ratio is printed as it
ends, since on a shared machine rounds differ. With `--against`, another
build's threads run in the same rounds too (an earlier build, say), and its
ratio to the same parallel runs is printed beside.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from cli_bench import HAN, MB, ZH_MAN_DIR, manual_text  # noqa: E402


def busy_loops(count, cores):
    """`count` child processes spinning on `cores` until killed."""
    loops = []
    for _ in range(count):
        loops.append(subprocess.Popen(
            [sys.executable, "-c", "while True: pass"],
            preexec_fn=lambda: os.sched_setaffinity(0, cores)))
    return loops


def timed(argv_list, cores):
    """Wall time of running each argv in turn, pinned to `cores`."""
    start = time.perf_counter()
    for argv in argv_list:
        status = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=lambda: os.sched_setaffinity(0, cores)).returncode
        if status != 0:
            sys.exit(f"cli_parallel_bench: {argv[0]} exited with status {status}")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelvara")
    parser.add_argument("--books", type=int, default=64)
    parser.add_argument("--mb", type=float, default=1.0, help="size of each book in MB")
    parser.add_argument("--cores", type=int, default=6)
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the runs")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--against", help="another kelvara whose threads run in the same rounds")
    opts = parser.parse_args()
    gnu_parallel = shutil.which("parallel")
    if gnu_parallel is None:
        sys.exit("GNU parallel is not installed (apt-get install parallel)")
    if not ZH_MAN_DIR.is_dir():
        sys.exit("manpages-zh is not installed (apt-get install manpages-zh)")
    allowed = sorted(os.sched_getaffinity(0))
    cores = set(allowed[: max(1, min(opts.cores, len(allowed)))])
    kelvara = str(pathlib.Path(opts.kelvara).resolve())

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        text = manual_text(ZH_MAN_DIR, HAN, int(opts.mb * MB))
        books = []
        for i in range(opts.books):
            book = folder / f"book-{i:03}.txt"
            book.write_text(text, encoding="utf-8")
            books.append(book)
        def one_by_one(program):
            return [[program, "-p", "cn_current", "-f", str(b), "-o", os.devnull] for b in books]

        # Each job runs on the core of its slot ({%}, 1 to the number of jobs);
        # -q hands the script to bash as one argument.
        pinned = " ".join(str(c) for c in sorted(cores))
        script = (f'cores=({pinned}); exec taskset -c "${{cores[$(($1 - 1))]}}" '
                  f'"{kelvara}" -p cn_current -f "$2" -o /dev/null')
        by_parallel = [[gnu_parallel, "--will-cite", "-q", "-j", str(len(cores)), "bash", "-c",
                        script, "job", "{%}", "{}", ":::"] + [str(b) for b in books]]
        print(f"{opts.books} books of {opts.mb} MB on {len(cores)} cores, "
              f"{opts.busy} busy loops, best and median of {opts.repeat}")
        against = str(pathlib.Path(opts.against).resolve()) if opts.against else None
        loops = busy_loops(opts.busy, cores)
        try:
            threads, processes, others = [], [], []
            for round_number in range(1, opts.repeat + 1):
                threads.append(timed(one_by_one(kelvara), cores))
                processes.append(timed(by_parallel, cores))
                line = (f"round {round_number}: threads {threads[-1]:.2f}s  parallel "
                        f"{processes[-1]:.2f}s  ratio {threads[-1] / processes[-1]:.2f}x")
                if against:
                    others.append(timed(one_by_one(against), cores))
                    line += f"  against {others[-1]:.2f}s ratio {others[-1] / processes[-1]:.2f}x"
                print(line, flush=True)
        finally:
            for loop in loops:
                loop.kill()
                loop.wait()
    rows = [("threads (one run a book)", threads), ("GNU parallel (one job a core)", processes)]
    if against:
        rows.append(("against: threads", others))
    for label, times in rows:
        print(f"{label:32} best {min(times):8.2f}s  median {statistics.median(times):8.2f}s")
    if against:
        print(f"{'against / parallel':32} best {min(others) / min(processes):8.2f}x  "
              f"median {statistics.median(others) / statistics.median(processes):8.2f}x")
    print(f"{'threads / parallel':32} best {min(threads) / min(processes):8.2f}x  "
          f"median {statistics.median(threads) / statistics.median(processes):8.2f}x")


if __name__ == "__main__":
    main()
