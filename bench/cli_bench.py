#!/usr/bin/env python3
"""Times the kelvara command line against its peers on the same text; see cli_bench.sh.

usage: cli_bench.py KELVARA LOU_TRANSLATE [MECAB] [--repeat N] [--sizes MB,MB]

In one run, side by side on the same text:
  - the whole run on Chinese text (the zh_CN manual pages) against
    lou_translate with the table zh-chn.ctb, at each size;
  - peak memory per input character at each size;
  - the smallest text again with both programs pinned to one core, their runs
    alternating;
  - the whole run on all cores against as many one-core processes started
    together, each pinned to its own core with its share of the same text
    (what the cores could give at best without sharing anything);
  - start-up alone, on a short text;
  - Japanese text (the ja manual pages) against MeCab alone, which only
    splits the text into words.
Each time is the best of N runs (wall clock), each peak the largest resident
size seen, taken from the child's own resource usage (wait4). The machine
is shared and noisy, so only the ratios compare from one run to the next.
"""
import argparse
import gzip
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time
import unicodedata

ZH_MAN_DIR = pathlib.Path("/usr/share/man/zh_CN")
JA_MAN_DIR = pathlib.Path("/usr/share/man/ja")
TABLE = "zh-chn.ctb"
SHORT_TEXT = "我在重庆。"
HAN = re.compile(r"[\u4e00-\u9fff]")
KANA = re.compile(r"[\u3040-\u30ff]")
ESCAPE = re.compile(r"\\f[BIRP]|\\f\(..|\\[(*][^ ]{0,2}|\\&|\\-|\\e|\\ ")
# Latin words and ASCII symbols are dropped: the bench measures Chinese and
# Japanese, and formula-like text (and math symbols) would ask the engine for
# its optional math component.
ASCII_NOISE = re.compile(r"[A-Za-z\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]+")
MB = 1_000_000


def manual_text(folder, wanted, max_bytes):
    """Lines of the manual pages under `folder` that `wanted` matches, troff and
    ASCII removed; repeated until `max_bytes` when the pages hold less."""
    lines = []
    size = 0
    for page in sorted(folder.rglob("*.gz")):
        try:
            raw = gzip.decompress(page.read_bytes()).decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        for line in raw.splitlines():
            if line.startswith((".", "'")):
                continue
            line = ASCII_NOISE.sub("", ESCAPE.sub("", line))
            line = "".join(c for c in line if unicodedata.category(c) != "Sm").strip()
            if not wanted.search(line):
                continue
            lines.append(line)
            size += len(line.encode()) + 1
            if size >= max_bytes:
                return "\n".join(lines) + "\n"
    if not lines:
        return ""
    text = "\n".join(lines) + "\n"
    return text * -(-max_bytes // len(text.encode()))


def chinese_text(max_bytes):
    """Kept for callers of the earlier bench: Chinese manual page text."""
    return manual_text(ZH_MAN_DIR, HAN, max_bytes)


GNU_TIME = "/usr/bin/time"


def one_core():
    """A core this process may run on, to pin a child to."""
    return min(os.sched_getaffinity(0))


def run(argv, stdin_path=None, core=None):
    """(seconds, peak resident KiB, exit status) of one child process.

    The peak comes from GNU time when it is installed: a child forked from
    this process starts with this process's memory counted in its own peak,
    which would hide a peer's small footprint."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    with tempfile.NamedTemporaryFile("r") as report:
        wrapped = ([GNU_TIME, "-f", "%M", "-o", report.name] + argv
                   if os.access(GNU_TIME, os.X_OK) else argv)
        try:
            start = time.perf_counter()
            pin = (lambda: os.sched_setaffinity(0, {core})) if core is not None else None
            child = subprocess.Popen(wrapped, stdin=stdin, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, preexec_fn=pin)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
        finally:
            if stdin_path:
                stdin.close()
        peak = usage.ru_maxrss
        if wrapped is not argv:
            lines = report.read().split()
            peak = int(lines[-1]) if lines and lines[-1].isdigit() else peak
    return elapsed, peak, child.returncode


def best(argv, repeat, stdin_path=None, core=None):
    times, peaks = [], []
    for _ in range(repeat):
        seconds, peak, status = run(argv, stdin_path, core)
        if status != 0:
            sys.exit(f"cli_bench: {argv[0]} exited with status {status}")
        times.append(seconds)
        peaks.append(peak)
    return min(times), max(peaks)


def best_side_by_side(ours_argv, theirs_argv, repeat, theirs_stdin=None, core=None):
    """best() of both programs, their runs alternating: on a shared machine
    the load changes from one second to the next, and a series of one
    program's runs after the other's compared two different machines."""
    ours, theirs = [], []
    for _ in range(repeat):
        ours.append(best(ours_argv, 1, core=core))
        theirs.append(best(theirs_argv, 1, stdin_path=theirs_stdin, core=core))
    return ((min(t for t, _ in ours), max(p for _, p in ours)),
            (min(t for t, _ in theirs), max(p for _, p in theirs)))


def independent(argv_for, path, cores, folder, repeat):
    """Best wall time of one process per core, each pinned to its core and
    given its share of the lines of `path`, all started together."""
    lines = path.read_text(encoding="utf-8").splitlines(keepends=True)
    share = -(-len(lines) // len(cores))
    parts = []
    for i in range(len(cores)):
        part = folder / f"share-{i}.txt"
        # A share starts and ends on a paragraph break, as the whole text has them.
        part.write_text("".join(lines[i * share:(i + 1) * share]), encoding="utf-8")
        parts.append(part)
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        children = []
        for core, part in zip(cores, parts):
            pin = (lambda c=core: os.sched_setaffinity(0, {c}))
            children.append(subprocess.Popen(argv_for(part), stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL, preexec_fn=pin))
        statuses = [child.wait() for child in children]
        times.append(time.perf_counter() - start)
        if any(statuses):
            sys.exit(f"cli_bench: a one-core share exited with status {max(statuses)}")
    return min(times)


def row(label, ours, theirs, peer):
    (k_time, k_peak), (p_time, p_peak) = ours, theirs
    print(f"{label:30} {k_time * 1000:10.1f}ms {p_time * 1000:10.1f}ms "
          f"{k_time / p_time:7.2f}x  ({peer})")
    print(f"{'  peak memory':30} {k_peak / 1024:10.1f}MB {p_peak / 1024:10.1f}MB "
          f"{k_peak / p_peak:7.2f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelvara")
    parser.add_argument("lou_translate")
    parser.add_argument("mecab", nargs="?")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--sizes", default="1,16",
                        help="sizes of the Chinese text in MB, comma separated")
    opts = parser.parse_args()
    sizes = [float(s) for s in opts.sizes.split(",") if s]

    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        short = folder / "short.txt"
        short.write_text(SHORT_TEXT + "\n", encoding="utf-8")
        print(f"best of {opts.repeat} runs; the largest text once; times are wall clock")
        print(f"{'':30} {'kelvara':>12} {'peer':>12} {'ratio':>8}")

        per_char = []
        for size in sizes:
            text = manual_text(ZH_MAN_DIR, HAN, int(size * MB))
            if not text.strip():
                sys.exit("cli_bench: no Chinese text found under " + str(ZH_MAN_DIR))
            path = folder / f"zh-{size:g}.txt"
            path.write_text(text, encoding="utf-8")
            chars = len(text)
            del text
            repeat = 1 if size == max(sizes) and len(sizes) > 1 else opts.repeat
            ours = best([opts.kelvara, "-p", "cn_current", "-q", "-f", str(path)], repeat)
            lou = best([opts.lou_translate, "-f", TABLE], repeat, stdin_path=path)
            row(f"whole run, {size:g} MB Chinese", ours, lou, "lou_translate " + TABLE)
            per_char.append((size, chars, ours, lou))
            if size == min(sizes):
                smallest = (size, path)

        # Both pinned to one core: what the engine costs without its threads.
        size, path = smallest
        core = one_core()
        ours, lou = best_side_by_side([opts.kelvara, "-p", "cn_current", "-q", "-f", str(path)],
                                      [opts.lou_translate, "-f", TABLE], opts.repeat,
                                      theirs_stdin=path, core=core)
        row(f"one core, {size:g} MB Chinese", ours, lou, "lou_translate " + TABLE)
        single = ours[0] / lou[0]

        # All cores on the whole text against one pinned process per core on
        # its share: above 1 is what running together costs over the best
        # the cores could give.
        cores = sorted(os.sched_getaffinity(0))
        whole = best([opts.kelvara, "-p", "cn_current", "-q", "-f", str(path)], opts.repeat)[0]
        shares = independent(lambda part: [opts.kelvara, "-p", "cn_current", "-q", "-f",
                                           str(part)], path, cores, folder, opts.repeat)
        print(f"{f'all {len(cores)} cores, {size:g} MB Chinese':30} {whole * 1000:10.1f}ms "
              f"{shares * 1000:10.1f}ms {whole / shares:7.2f}x  "
              f"({len(cores)} one-core processes, a share each)")
        all_cores = whole / shares

        ours = best([opts.kelvara, "-p", "cn_current", "-q", "-f", str(short)], opts.repeat)
        lou = best([opts.lou_translate, "-f", TABLE], opts.repeat, stdin_path=short)
        row("start-up, short text", ours, lou, "lou_translate " + TABLE)
        startup = (ours[0], ours[0] / lou[0])

        japanese = None
        if opts.mecab:
            text = manual_text(JA_MAN_DIR, KANA, int(min(sizes) * MB))
            if text.strip():
                path = folder / "ja.txt"
                path.write_text(text, encoding="utf-8")
                ours = best([opts.kelvara, "-p", "ja_current", "-q", "-f", str(path)],
                            opts.repeat)
                mecab = best([opts.mecab], opts.repeat, stdin_path=path)
                row(f"Japanese, {len(text.encode()) / MB:.1f} MB", ours, mecab,
                    "mecab alone")
                japanese = ours[0] / mecab[0]

    print()
    print("peak memory per input character (kelvara, lou_translate):")
    for size, chars, (_, k_peak), (_, l_peak) in per_char:
        print(f"  {size:g} MB, {chars} characters: {k_peak * 1024 / chars:8.1f} B "
              f"{l_peak * 1024 / chars:8.1f} B")
    if len(per_char) > 1:
        (_, c0, (t0, p0), (l0, _)), (_, c1, (t1, p1), (l1, _)) = per_char[0], per_char[-1]
        print(f"  growth from the smallest to the largest text: time per character "
              f"{(t1 / c1) / (t0 / c0):.2f}x (lou_translate {(l1 / c1) / (l0 / c0):.2f}x), "
              f"memory per character {(p1 / c1) / (p0 / c0):.2f}x")
    # Time ratios are kelvara's time over the peer's: below 1 is faster.
    wholes = "; ".join(f"{size:g} MB {ours[0] / lou[0]:.2f}x"
                       for size, _, ours, lou in per_char)
    peaks = "; ".join(f"{size:g} MB {ours[1] / 1024:.0f} MB ({ours[1] * 1024 / chars:.1f} B/char)"
                      for size, chars, ours, _ in per_char)
    print(f"ratios (kelvara time / peer time): whole run {wholes} of lou_translate; "
          f"one core {single:.2f}x lou_translate; all cores {all_cores:.2f}x as many "
          f"one-core processes; start-up {startup[1]:.2f}x "
          f"lou_translate ({startup[0] * 1000:.0f} ms); Japanese "
          f"{'%.2fx mecab alone' % japanese if japanese else 'not measured'}")
    print(f"peak memory (kelvara): {peaks}")


if __name__ == "__main__":
    main()
