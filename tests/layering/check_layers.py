#!/usr/bin/env python3
"""Checks every #include "kelvara/..." under an engine folder against the
layer map (kelvara/layers.txt): an include may only point to the same layer
or one it is allowed to use. Prints one line per offending include and exits 1 when there is any.

usage: check_layers.py ENGINE_DIR [--expect FILE]
  With --expect, the offending lines must equal FILE's lines (used to show
  the checker itself finds what it should, on a small fixture tree).
"""
import pathlib
import re
import sys

import checker_common
from checker_common import SOURCE_SUFFIXES

# The layer map: kelvara/layers.txt of the checked tree when it has one,
# otherwise the one of this tree (the fixture trees carry none).
def load_layers(engine_dir):
    own = pathlib.Path(engine_dir) / "layers.txt"
    entries = checker_common.read_map(own if own.is_file() else checker_common.TREE / "kelvara" / "layers.txt")
    prefixes = []
    allowed = {}
    for name, used, folders in entries:
        allowed[name] = set(used) | {name}
        prefixes.extend((folder, name) for folder in folders)
    # The longest folder that holds a file names its layer, so core/config/
    # wins over core/.
    prefixes.sort(key=lambda entry: -len(entry[0]))
    return prefixes, allowed


INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:kelvara|kelvara_ide|kelvara_updater)/[^">]+)[">]')


def layer_of(rel, prefixes):
    for prefix, layer in prefixes:
        if prefix == "/":
            if "/" not in rel:
                return layer
        elif rel.startswith(prefix):
            return layer
    return None


def violations(engine_dir):
    engine_dir = pathlib.Path(engine_dir)
    prefixes, allowed = load_layers(engine_dir)
    found = []
    for path in sorted(engine_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(engine_dir).as_posix()
        source_layer = layer_of(rel, prefixes)
        if source_layer is None:
            found.append(f"{rel}: folder has no layer; add it to the layer map")
            continue
        for number, target in checker_common.includes(path, INCLUDE):
            top, _, rest = target.partition("/")
            if top != "kelvara":
                found.append(f"{rel}:{number}: the engine includes {target}")
                continue
            target_layer = layer_of(rest, prefixes)
            if target_layer is None:
                found.append(f"{rel}:{number}: {target} is in no layer")
            elif target_layer not in allowed[source_layer]:
                found.append(f"{rel}:{number}: {source_layer} may not include {target_layer} ({target})")
    return found


def main(argv):
    return checker_common.run(argv, __doc__, violations)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
