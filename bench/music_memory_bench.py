#!/usr/bin/env python3
"""Peak memory and time of the kelvara command line on long generated scores.

usage: music_memory_bench.py KELVARA [--measures 1000,5000,20000]
                             [--profile cn_current] [--keep DIR]
                             [--against OTHER_KELVARA] [--kinds melody,...]

Writes scores of as many measures as asked, of five kinds:
  - melody: one part of eight eighths a measure, with slurs over two
    measures, a tie every few measures, dynamics, hairpins and a repeat;
  - piano: one part on two staves (right hand eighths with slurs, left hand
    chords), half as many measures;
  - orchestra: a score of several parts as notation programs write one
    (a part list with groups and part names, which the braille gives as
    part headings; winds and strings with slurs, a piano on two staves
    with a slur from one hand to the other every eight measures),
    a fifth as many measures a part;
  - mxl: the melody compressed as a .mxl archive;
  - midi: a standard MIDI file of eighth notes, half as many measures (the
    reader takes a mebibyte of MIDI at most);
and runs the command line on each under GNU time (/usr/bin/time), plain
(`kelvara FILE`) and laid out (`-w 40`), printing the wall time, the peak
resident size and the size of what it wrote. Memory that stays flat as the
measures grow is the point: the ratio against the smallest score is printed
beside each figure. With --against, the other program is run on the same
scores and its output compared byte for byte (and its figures printed).
Not a test: the machine is shared, so the times are only indicative.
"""
import argparse
import hashlib
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

STEPS = "CDEFGAB"
HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n'
        '<score-partwise version="3.1"><work><work-title>Long Bench</work-title></work>'
        '<identification><creator type="composer">Generator</creator></identification>'
        '<part-list><score-part id="P1"><part-name>{name}</part-name></score-part>'
        '</part-list><part id="P1">\n')
TAIL = '</part></score-partwise>\n'


def pitch(i):
    return (f"<pitch><step>{STEPS[(i * 3) % 7]}</step>"
            f"<octave>{4 + (i // 7) % 2}</octave></pitch>")


def note(i, staff=None, notations="", chord=False):
    out = "<note>" + ("<chord/>" if chord else "") + pitch(i)
    out += "<duration>1</duration><voice>1</voice><type>eighth</type>"
    if staff:
        out += f"<staff>{staff}</staff>"
    if notations:
        out += f"<notations>{notations}</notations>"
    return out + "</note>"


def melody_measure(m):
    parts = [f'<measure number="{m + 1}">']
    if m == 0:
        parts.append("<attributes><divisions>2</divisions><key><fifths>2</fifths></key>"
                     "<time><beats>4</beats><beat-type>4</beat-type></time>"
                     "<clef><sign>G</sign><line>2</line></clef></attributes>")
        parts.append('<barline location="left"><repeat direction="forward"/></barline>')
    if m % 8 == 0:
        parts.append('<direction placement="below"><direction-type><dynamics><p/></dynamics>'
                     '</direction-type></direction>')
    if m % 8 == 2:
        parts.append('<direction><direction-type><wedge type="crescendo"/></direction-type>'
                     '</direction>')
    for k in range(8):
        i = m * 8 + k
        notations = ""
        if m % 4 == 0 and k == 5:
            notations = '<slur type="start" number="1"/>'
        elif m % 4 == 1 and k == 2:
            notations = '<slur type="stop" number="1"/>'
        elif m % 4 == 2 and k == 0:
            notations = '<slur type="start" number="1"/>'
        elif m % 4 == 2 and k == 2:
            notations = '<slur type="stop" number="1"/>'
        parts.append(note(i, notations=notations))
    if m % 8 == 3:
        parts.append('<direction><direction-type><wedge type="stop"/></direction-type>'
                     '</direction>')
    if m % 16 == 15:
        parts.append('<barline location="right"><bar-style>light-heavy</bar-style>'
                     '<repeat direction="backward"/></barline>')
    parts.append("</measure>\n")
    return "".join(parts)


def piano_measure(m, cross=False):
    parts = [f'<measure number="{m + 1}">']
    if m == 0:
        parts.append("<attributes><divisions>2</divisions><time><beats>4</beats>"
                     "<beat-type>4</beat-type></time><staves>2</staves>"
                     '<clef number="1"><sign>G</sign><line>2</line></clef>'
                     '<clef number="2"><sign>F</sign><line>4</line></clef></attributes>')
    # With `cross`, every eighth measure a slur from the right hand down to
    # the left hand, as piano writing has them: it ends in neither voice.
    down = cross and m % 8 == 4
    for k in range(8):
        notations = ""
        if k == 1:
            notations = '<slur type="start" number="1"/>'
        elif k == 4:
            notations = '<slur type="stop" number="1"/>'
        elif k == 6 and down:
            notations = '<slur type="start" number="2"/>'
        parts.append(note(m * 8 + k + 7, staff="1", notations=notations))
    parts.append("<backup><duration>8</duration></backup>")
    for k in range(4):
        root = m * 4 + k
        parts.append(note(root, staff="2").replace("<duration>1</duration>",
                                                   "<duration>2</duration>")
                     .replace("<type>eighth</type>", "<type>quarter</type>")
                     .replace("<voice>1</voice>", "<voice>2</voice>"))
        parts.append(note(root + 2, staff="2", chord=True,
                          notations='<slur type="stop" number="2"/>' if down and k == 3 else "")
                     .replace("<duration>1</duration>", "<duration>2</duration>")
                     .replace("<type>eighth</type>", "<type>quarter</type>")
                     .replace("<voice>1</voice>", "<voice>2</voice>"))
    parts.append("</measure>\n")
    return "".join(parts)


ORCHESTRA = [("P1", "Flute"), ("P2", "Oboe"), ("P3", "Violin I"), ("P4", "Violoncello"),
             ("P5", "Piano")]


def orchestra_head():
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="3.1">'
           '<work><work-title>Long Bench</work-title></work>'
           '<identification><creator type="composer">Generator</creator></identification>'
           '<credit page="1"><credit-words>Long Bench</credit-words></credit>'
           '<part-list><part-group type="start" number="1"><group-symbol>bracket'
           '</group-symbol></part-group>']
    for number, (ident, name) in enumerate(ORCHESTRA):
        if number == 2:
            out.append('<part-group type="stop" number="1"/><part-group type="start" '
                       'number="2"><group-name>Strings</group-name></part-group>')
        out.append(f'<score-part id="{ident}"><part-name>{name}</part-name>'
                   f'<part-abbreviation>{name[:3]}.</part-abbreviation></score-part>')
        if number == 3:
            out.append('<part-group type="stop" number="2"/>')
    out.append("</part-list>\n")
    return "".join(out)


def midi_number(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def write_midi(path, measures):
    """One track of eighth notes at 480 ticks a quarter, in 4/4."""
    events = bytearray(b"\x00\xff\x58\x04\x04\x02\x18\x08\x00\xff\x51\x03\x07\xa1\x20")
    for i in range(measures * 8):
        key = 60 + (i * 3) % 12 + (12 if (i // 56) % 2 else 0)
        events += midi_number(0) + bytes([0x90, key, 80]) + midi_number(240) + bytes([0x80, key, 0])
    events += b"\x00\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480))
        out.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def write_mxl(path, measures):
    inner = path.with_suffix(".musicxml")
    write_score(inner, "melody", measures)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("META-INF/container.xml",
                         '<?xml version="1.0" encoding="UTF-8"?><container><rootfiles>'
                         '<rootfile full-path="score.musicxml"/></rootfiles></container>')
        archive.write(inner, "score.musicxml")
    inner.unlink()


def write_score(path, kind, measures):
    if kind == "mxl":
        write_mxl(path, measures)
        return
    if kind == "midi":
        write_midi(path, measures)
        return
    with open(path, "w", encoding="utf-8") as out:
        if kind == "orchestra":
            out.write(orchestra_head())
            for ident, _ in ORCHESTRA:
                out.write(f'<part id="{ident}">\n')
                for m in range(measures):
                    out.write(piano_measure(m, cross=True) if ident == "P5" else melody_measure(m))
                out.write("</part>\n")
            out.write("</score-partwise>\n")
            return
        out.write(HEAD.format(name="Flute" if kind == "melody" else "Piano"))
        make = melody_measure if kind == "melody" else piano_measure
        for m in range(measures):
            out.write(make(m))
        out.write(TAIL)


def run(argv):
    with tempfile.NamedTemporaryFile("r") as report, tempfile.TemporaryFile() as output:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + argv,
                              stdout=output, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        peak_kib = int(report.read().split()[-1])
        output.seek(0)
        digest = hashlib.sha256()
        size = 0
        for chunk in iter(lambda: output.read(1 << 20), b""):
            digest.update(chunk)
            size += len(chunk)
    return {"status": done.returncode, "seconds": elapsed, "peak_mib": peak_kib / 1024,
            "bytes": size, "sha": digest.hexdigest(), "stderr": done.stderr.decode()[-400:]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kelvara")
    parser.add_argument("--measures", default="1000,5000,20000")
    parser.add_argument("--profile", default="cn_current")
    parser.add_argument("--keep", help="write the scores into this folder and keep them")
    parser.add_argument("--against", help="another kelvara to compare with")
    parser.add_argument("--kinds", default="melody,piano,orchestra,mxl,midi")
    args = parser.parse_args()
    counts = [int(n) for n in args.measures.split(",")]
    folder = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="music-memory-"))
    folder.mkdir(parents=True, exist_ok=True)
    programs = [("this", args.kelvara)] + ([("other", args.against)] if args.against else [])
    layouts = [("plain", []), ("w40", ["-w", "40"])]
    mismatches = 0
    for kind in args.kinds.split(","):
        first = {}
        for measures in counts:
            count = {"melody": measures, "mxl": measures, "piano": measures // 2,
                     "midi": measures // 2}.get(kind, measures // 5)
            suffix = {"mxl": ".mxl", "midi": ".mid"}.get(kind, ".musicxml")
            path = folder / f"{kind}_{count}{suffix}"
            if not path.exists():
                write_score(path, kind, count)
            mib = os.path.getsize(path) / (1 << 20)
            for label, extra in layouts:
                results = {}
                for name, program in programs:
                    results[name] = run([program, "-f", str(path), "-p", args.profile] + extra)
                for name, got in results.items():
                    key = (name, label)
                    first.setdefault(key, got)
                    base = first[key]
                    print(f"{kind:6s} {count:6d} measures ({mib:5.1f} MiB) {label:5s} {name:5s} "
                          f"status {got['status']}  {got['seconds']:7.2f} s "
                          f"x{got['seconds'] / max(base['seconds'], 1e-9):5.2f}  "
                          f"peak {got['peak_mib']:7.1f} MiB "
                          f"x{got['peak_mib'] / max(base['peak_mib'], 1e-9):5.2f}  "
                          f"wrote {got['bytes']} bytes", flush=True)
                    if got["status"] != 0:
                        print("  " + got["stderr"].strip().replace("\n", "\n  "))
                if "other" in results:
                    same = results["this"]["sha"] == results["other"]["sha"]
                    mismatches += 0 if same else 1
                    print(f"  output {'identical' if same else 'DIFFERS'}")
    if not args.keep:
        for path in folder.iterdir():
            path.unlink()
        folder.rmdir()
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
