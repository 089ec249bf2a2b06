#!/usr/bin/env python3
"""Writes the fixed regression inputs under fuzz/regressions/<harness>/.
Each input once made a reader run out of time, memory or stack; the fuzz
script replays them before fuzzing. Inputs too large to keep in the
repository (10 million slashes) are written by scripts/fuzz.sh at run time.
usage: make_fuzz_regressions.py [OUT_DIR]   (default: fuzz/regressions)"""
import json
import pathlib
import struct
import sys

out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "fuzz" / "regressions")


def write(harness, name, data):
    folder = out / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


# A feature override whose key has 100,000 dots: one table level per segment.
key = "a" + ".a" * 100_000
write("feature_overrides", "override_key_100000_dots.json",
      json.dumps({"features": {"a": {"b": True}}, "overrides": {key: True}}))

# A punctuation table whose entry N names entry N-1 twice, 40 levels deep:
# expanded naively it holds 2**40 cells.
table = {"a0": ["c_1"]}
for n in range(1, 41):
    table[f"a{n}"] = [f"a{n - 1}", f"a{n - 1}"]
write("table", "doubling_40_times.json", json.dumps({"punctuation": table}, indent=1))

# An attribute default of 100 KB copied onto 10,000 elements.
xml = ('<!DOCTYPE r [<!ATTLIST a d CDATA "' + "x" * 100_000 + '">]>\n<r>' + "<a/>" * 10_000 + "</r>\n")
write("xml_text", "attlist_default_100kb_x10000.xml", xml)
write("xml_bytes", "attlist_default_100kb_x10000.xml", xml)

# A number past the range of a double in a profile.
write("profile", "number_1e400.json",
      '{"name": "fuzz", "language": "zh-CN", "features": {"dpi": 1e400},'
      ' "tables": {"cells": "resources/cells.json"}}\n')
write("measure", "number_1e400.json", "1e400")

# JSON nested 50,000 levels deep, closed properly.
depth = 50_000
deep_list = "[" * depth + "]" * depth
write("ir_document", "deep_50000.json", '{"version": "2.0", "type": "document", "blocks": ' + deep_list + "}")
write("ir_braille", "deep_50000.json", '{"blocks": ' + deep_list + "}")
write("profile", "deep_50000.json", '{"name": "fuzz", "language": "zh-CN", "features": ' + deep_list + "}")
write("table", "deep_50000.json", '{"punctuation": ' + deep_list + "}")

# A package made of end-of-central-directory records only: each claims a
# directory the walk must not chase, 5,000 times over.
record = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0, 0)
write("zip_preflight", "end_records_x5000.zip", record * 5_000)
write("zip_preflight", "end_signatures_x25000.zip", b"PK\x05\x06" * 25_000)

# A short run of slashes; scripts/fuzz.sh adds one of 10 million at run time.
write("segmentation", "slashes_10000.txt", "/" * 10_000)

# A circle of radius 10^6 stroked 10^30 wide around a 100 mm page: a disk was
# stamped on every step of the outline, each filling the page again.
write("tactile_raster", "huge_circle_huge_stroke.svg",
      '<svg xmlns="http://www.w3.org/2000/svg" width="100mm" height="100mm"><circle cx="50" cy="50" '
      'r="1e6" stroke-width="1e30" fill="none" stroke="black"/></svg>\n')

# A backtick run whose first backtick is escaped: the rest of the run was
# looked up as a run of its own and read past the end of the run table.
write("markdown", "escaped_backtick_run.md", "- a \\```\n\ntext \\``a`` b\n")
write("markdown_reparse", "escaped_backtick_run.md", "- a \\```\n\ntext \\``a`` b\n")
