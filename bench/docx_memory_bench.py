#!/usr/bin/env python3
"""Peak memory and time of the kelvara command line on large Word files.

usage: docx_memory_bench.py KELVARA [--keep DIR] [--profile NAME]

Writes small .docx files that inflate to a lot of text and runs the
command line on each under GNU time (/usr/bin/time):
  - runs: one paragraph of 990,000 runs of one letter (a 56 KB file);
  - runs4: one paragraph of 990,000 runs of four letters;
  - table: a table of 40,000 rows of 10 cells;
  - over_cap: one run of 60,000,000 letters, past the 50,000,000-character
    text ceiling, which must be refused quickly.
Prints the wall time, the peak resident size and the exit status of each.
Not a test: the machine is shared, so the figures are only indicative.
"""
import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?><Types '
    'xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" '
    'ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/></Types>')
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?><Relationships '
    'xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/></Relationships>')


def write_docx(path, body_parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
        archive.writestr("[Content_Types].xml", CONTENT_TYPES)
        archive.writestr("_rels/.rels", PACKAGE_RELS)
        with archive.open("word/document.xml", "w") as part:
            part.write(f'<?xml version="1.0"?><w:document xmlns:w="{W}"><w:body>'.encode())
            for piece in body_parts:
                part.write(piece.encode())
            part.write(b"</w:body></w:document>")


def many_runs(text):
    yield "<w:p>"
    run = f"<w:r><w:t>{text}</w:t></w:r>"
    for _ in range(990):
        yield run * 1000
    yield "</w:p>"


def big_table():
    yield "<w:tbl>"
    cell = "<w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc>"
    row = "<w:tr>" + cell * 10 + "</w:tr>"
    for _ in range(400):
        yield row * 100
    yield "</w:tbl>"


def over_cap():
    yield "<w:p><w:r><w:t>"
    for _ in range(60):
        yield "a" * 1_000_000
    yield "</w:t></w:r></w:p>"


def measure(argv):
    with tempfile.NamedTemporaryFile("r") as report:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        lines = report.read().split()
    peak_kib = int(lines[-1]) if lines and lines[-1].isdigit() else -1
    return elapsed, peak_kib, done.returncode, done.stderr.decode(errors="replace").strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kelvara")
    parser.add_argument("--keep", help="folder to keep the generated files in")
    parser.add_argument("--profile", default="cn_current")
    args = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("docx_memory_bench: needs GNU time (apt-get install time)")
    folder = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="kelvara-docx-bench-"))
    folder.mkdir(parents=True, exist_ok=True)
    cases = (("runs", lambda: many_runs("a")), ("runs4", lambda: many_runs("abc ")),
             ("table", big_table), ("over_cap", over_cap))
    for name, parts in cases:
        path = folder / f"{name}.docx"
        write_docx(path, parts())
        seconds, peak, status, stderr = measure(
            [args.kelvara, "-p", args.profile, "-f", str(path), "-o", str(folder / f"{name}.brf")])
        print(f"{name:10} {path.stat().st_size / 1024:8.1f} KB  {seconds:7.2f} s  "
              f"{peak / 1024:8.1f} MB peak  exit {status}  {stderr[:120]}")


if __name__ == "__main__":
    main()
