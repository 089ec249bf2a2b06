"""What both include checkers share: the sources they read, the reading of
their #include lines, and the command line CHECKER DIR [--expect FILE].

Without --expect the offences are printed one a line and the exit status is 1
when there is any. With --expect the offences must equal FILE's lines, which
shows a checker finds what it should on a small fixture tree.
"""
import pathlib
import sys

SOURCE_SUFFIXES = {".hpp", ".cpp", ".h", ".cc", ".ipp"}
# The tree these checkers belong to (tests/layering/ lies two folders down).
TREE = pathlib.Path(__file__).resolve().parent.parent.parent


def read_map(path):
    """The layer or module map at `path`: one line an entry,
    "name: used names [| folders]" ("#" starts a comment), as a list of
    (name, used names, folders) in the file's order. Raises ValueError naming
    the line that is not of that form, or a use of a name not defined above
    it (so the map is acyclic by construction)."""
    entries = []
    seen = set()
    for number, raw in enumerate(pathlib.Path(path).read_text(encoding="utf-8").splitlines(), start=1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        name, colon, rest = line.partition(":")
        name = name.strip()
        if not colon or not name or " " in name:
            raise ValueError(f"{path}:{number}: expected 'name: used names [| folders]'")
        used_text, _, folder_text = rest.partition("|")
        used = tuple(used_text.split())
        for other in used:
            if other not in seen:
                raise ValueError(f"{path}:{number}: {name} uses {other}, which no line above defines")
        if name in seen:
            raise ValueError(f"{path}:{number}: {name} is defined twice")
        seen.add(name)
        entries.append((name, used, tuple(folder_text.split())))
    return entries


def includes(path, pattern):
    """(line number, target) of each line of `path` that `pattern` matches; the
    target is the pattern's first group."""
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = pattern.match(line)
        if match:
            yield number, match.group(1)


def run(argv, usage, find):
    """Runs `find(folder)` (a list of offence lines) for the command line `argv`."""
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--expect"):
        print(usage, file=sys.stderr)
        return 2
    found = find(argv[1])
    if len(argv) == 4:
        expected = [line for line in pathlib.Path(argv[3]).read_text(encoding="utf-8").splitlines() if line]
        if found != expected:
            print("checker output differs from the expected list", file=sys.stderr)
            print("got:\n  " + "\n  ".join(found), file=sys.stderr)
            print("expected:\n  " + "\n  ".join(expected), file=sys.stderr)
            return 1
        return 0
    for line in found:
        print(line)
    return 1 if found else 0
