#!/usr/bin/env python3
"""Writes the small files the input adapter tests open, each with exact bytes.

Run from this folder; the files are checked in, so this only documents how
each one was made (and remakes them after a change here).
"""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent

CHINESE = "盲文 braille\r\n第二行\n"
SCORE = ('<?xml version="1.0" encoding="UTF-8"?>\n'
         '<score-partwise version="4.0"><part-list><score-part id="P1">'
         '<part-name>钢琴</part-name></score-part></part-list>'
         '<part id="P1"><measure number="1"/></part></score-partwise>\n')

FILES = {
    # Text: every encoding the plain, Markdown and ABC adapters accept.
    "utf8.txt": CHINESE.encode("utf-8"),
    "utf8_bom.txt": b"\xef\xbb\xbf" + CHINESE.encode("utf-8"),
    "utf16le.txt": b"\xff\xfe" + CHINESE.encode("utf-16-le"),
    "utf16be.txt": b"\xfe\xff" + CHINESE.encode("utf-16-be"),
    "gb18030.txt": CHINESE.encode("gb18030"),
    # Valid in neither UTF-8 nor GB18030 (0xFF never starts a GB18030 pair).
    "broken.txt": b"caf\xe9 \xff\x80\n",
    # A UTF-16 mark but an odd byte count: not UTF-16 after all.
    "utf16_odd.txt": b"\xff\xfeA",
    "empty.txt": b"",
    "notes.rtf": "未认领的后缀\n".encode("utf-8"),
    "chapter.md": "# 第一章\n\n- 项目\n".encode("utf-8"),
    "tune.abc": "X:1\r\nT:小曲\r\nK:C\r\nCDEF|\r\n".encode("gb18030"),
    # Scores.
    "score.musicxml": SCORE.encode("utf-8"),
    "score_bom.musicxml": b"\xef\xbb\xbf" + SCORE.encode("utf-8"),
    "score_utf16.musicxml": b"\xff\xfe" + SCORE.replace("UTF-8", "UTF-16").encode("utf-16-le"),
    "unknown_codec.musicxml": SCORE.replace("UTF-8", "no-such-codec").encode("utf-8"),
    "not_a_score.musicxml": '<?xml version="1.0"?>\n<catalog/>\n'.encode("utf-8"),
    "catalog.xml": ('<?xml version="1.0"?>\n<!-- not a score-partwise -->\n'
                    '<catalog><item>é</item></catalog>\n').encode("utf-8"),
    "prefixed.xml": ('<?xml version="1.0" encoding="UTF-8"?>\n'
                     '<mx:score-partwise xmlns:mx="urn:x" version="4.0"/>\n').encode("utf-8"),
    "LOUD.XML": SCORE.encode("utf-8"),
    # A one-note format-0 MIDI file.
    "tiny.mid": (b"MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60"
                 b"MTrk\x00\x00\x00\x0c\x00\x90\x3c\x40\x60\x80\x3c\x40\x00\xff\x2f\x00"),
}

for name, data in FILES.items():
    (HERE / name).write_bytes(data)
