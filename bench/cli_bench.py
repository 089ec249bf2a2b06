#!/usr/bin/env python3
"""Times two braille command lines on the same Chinese text; see cli_bench.sh.

usage: cli_bench.py KELVARA LOU_TRANSLATE [--repeat N] [--max-bytes N]
Each measurement is the best of N runs (wall clock) and the largest peak
resident size seen, taken from the child's own resource usage (wait4).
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

MAN_DIR = pathlib.Path("/usr/share/man/zh_CN")
TABLE = "zhcn-cbs.ctb"
SHORT_TEXT = "我在重庆。"
HAN = re.compile(r"[\u4e00-\u9fff]")
ESCAPE = re.compile(r"\\f[BIRP]|\\f\(..|\\[(*][^ ]{0,2}|\\&|\\-|\\e|\\ ")
# Latin words and ASCII symbols are dropped: the bench measures Chinese, and
# formula-like text (and math symbols) would ask the engine for its optional math component.
ASCII_NOISE = re.compile(r"[A-Za-z\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]+")


def chinese_text(max_bytes):
    """Lines of the zh_CN manual pages that hold Chinese, troff and ASCII removed."""
    lines = []
    size = 0
    for page in sorted(MAN_DIR.rglob("*.gz")):
        try:
            raw = gzip.decompress(page.read_bytes()).decode("utf-8")
        except (OSError, UnicodeDecodeError):
            continue
        for line in raw.splitlines():
            if line.startswith((".", "'")):
                continue
            line = ASCII_NOISE.sub("", ESCAPE.sub("", line))
            line = "".join(c for c in line if unicodedata.category(c) != "Sm").strip()
            if not HAN.search(line):
                continue
            lines.append(line)
            size += len(line.encode()) + 1
            if size >= max_bytes:
                return "\n".join(lines) + "\n"
    return "\n".join(lines) + "\n"


def run(argv, stdin_path=None):
    """(seconds, peak resident KiB, exit status) of one child process."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    finally:
        if stdin_path:
            stdin.close()
    return elapsed, usage.ru_maxrss, child.returncode


def best(argv, repeat, stdin_path=None):
    times, peaks = [], []
    for _ in range(repeat):
        seconds, peak, status = run(argv, stdin_path)
        if status != 0:
            sys.exit(f"cli_bench: {argv[0]} exited with status {status}")
        times.append(seconds)
        peaks.append(peak)
    return min(times), max(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelvara")
    parser.add_argument("lou_translate")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--max-bytes", type=int, default=4_000_000)
    opts = parser.parse_args()

    text = chinese_text(opts.max_bytes)
    if not text.strip():
        sys.exit("cli_bench: no Chinese text found under " + str(MAN_DIR))
    with tempfile.TemporaryDirectory() as folder:
        large = pathlib.Path(folder) / "large.txt"
        large.write_text(text, encoding="utf-8")
        short = pathlib.Path(folder) / "short.txt"
        short.write_text(SHORT_TEXT + "\n", encoding="utf-8")
        chars = len(text)
        print(f"text: {chars} characters, {len(text.encode())} bytes, "
              f"{text.count(chr(10))} lines (manpages-zh); best of {opts.repeat} runs")

        rows = []
        for label, path in (("whole run, large text", large), ("start-up, short text", short)):
            k = best([opts.kelvara, "-p", "cn_current", "-q", "-f", str(path)], opts.repeat)
            lou = best([opts.lou_translate, "--forward", TABLE], opts.repeat, stdin_path=path)
            rows.append((label, k, lou))

    print(f"{'':24} {'kelvara':>12} {'lou_translate':>14} {'ratio':>7}")
    for label, (k_time, k_peak), (l_time, l_peak) in rows:
        print(f"{label:24} {k_time * 1000:10.1f}ms {l_time * 1000:12.1f}ms "
              f"{k_time / l_time:6.2f}x")
        print(f"{'  peak memory':24} {k_peak / 1024:10.1f}MB {l_peak / 1024:12.1f}MB "
              f"{k_peak / l_peak:6.2f}x")
    whole, startup = rows[0], rows[1]
    print(f"aim: faster than lou_translate on the whole run: "
          f"{'met' if whole[1][0] < whole[2][0] else 'not met'}; "
          f"start-up within 50 ms: {'met' if startup[1][0] <= 0.050 else 'not met'}")
    print(f"throughput: kelvara {chars / whole[1][0] / 1e6:.2f} M chars/s, "
          f"lou_translate {chars / whole[2][0] / 1e6:.2f} M chars/s")


if __name__ == "__main__":
    main()
