#!/usr/bin/env python3
"""Checks every #include "kelvara/..." under an engine folder against the
layer map: an include may only point to the same layer or one it is allowed
to use. Prints one line per offending include and exits 1 when there is any.

usage: check_layers.py ENGINE_DIR [--expect FILE]
  With --expect, the offending lines must equal FILE's lines (used to show
  the checker itself finds what it should, on a small fixture tree).
"""
import pathlib
import re
import sys

import checker_common
from checker_common import SOURCE_SUFFIXES

# Layer of a file or include target, from its path under kelvara/. The first
# matching prefix wins, so core/config comes before core.
LAYER_OF_PREFIX = [
    ("core/config/", "config"),
    ("core/", "core"),
    ("ir/", "ir"),
    ("plugin/", "plugin"),
    ("frontend/", "frontend"),
    ("backend/", "backend"),
    ("input/", "input"),
    ("pipeline/", "pipeline"),
    ("renderer/", "renderer"),
    ("cli/", "facade"),
    # The API's narrow headers over the layers (kelvara/api/): the facade.
    ("api/", "facade"),
]

# The plug-in interfaces and stage contexts (plugin/) name IR and profile
# types, so they sit above config and below every stage that implements them.
BELOW_PIPELINE = {"core", "ir", "config", "plugin", "frontend", "backend", "input", "pipeline"}
ALLOWED = {
    "core": {"core"},
    "ir": {"core", "ir"},
    "config": {"core", "ir", "config"},
    "plugin": {"core", "ir", "config", "plugin"},
    "frontend": {"core", "ir", "config", "plugin", "frontend"},
    "backend": {"core", "ir", "config", "plugin", "backend"},
    "input": {"core", "ir", "config", "plugin", "frontend", "input"},
    # A translation result renders itself through the renderer registry, so
    # the pipeline reaches the renderers; renderers never reach the pipeline.
    "pipeline": BELOW_PIPELINE | {"renderer"},
    "renderer": {"core", "ir", "config", "plugin", "renderer"},
    "facade": BELOW_PIPELINE | {"renderer", "facade"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:kelvara|kelvara_ide|kelvara_updater)/[^">]+)[">]')


def layer_of(rel):
    for prefix, layer in LAYER_OF_PREFIX:
        if rel.startswith(prefix):
            return layer
    if "/" not in rel:
        # Files directly under kelvara/ are the package facade.
        return "facade"
    return None


def violations(engine_dir):
    engine_dir = pathlib.Path(engine_dir)
    found = []
    for path in sorted(engine_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        rel = path.relative_to(engine_dir).as_posix()
        source_layer = layer_of(rel)
        if source_layer is None:
            found.append(f"{rel}: folder has no layer; add it to the layer map")
            continue
        for number, target in checker_common.includes(path, INCLUDE):
            top, _, rest = target.partition("/")
            if top != "kelvara":
                found.append(f"{rel}:{number}: the engine includes {target}")
                continue
            target_layer = layer_of(rest)
            if target_layer is None:
                found.append(f"{rel}:{number}: {target} is in no layer")
            elif target_layer not in ALLOWED[source_layer]:
                found.append(f"{rel}:{number}: {source_layer} may not include {target_layer} ({target})")
    return found


def main(argv):
    return checker_common.run(argv, __doc__, violations)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
