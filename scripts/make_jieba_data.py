#!/usr/bin/env python3
"""Builds jieba.dict.bin, the binary resource of our jieba word segmenter.

Input: the word list (dict.txt: "word frequency [tag]" per line) and the
hidden-Markov-model tables (finalseg/prob_start.py, prob_trans.py,
prob_emit.py: Python dict literals) of Debian's python3-jieba package. The
tables are read as text with ast.literal_eval; nothing of jieba is imported.

Output layout (little-endian; every section starts on an 8-byte boundary):

  header, 72 bytes
    char[8]  magic "KVJIEBA\\0"
    u32      format version (2)
    u32      header size (72)
    u32      node count, reserved (0), word count, reserved (0)
    u64      total frequency (sum over every line of dict.txt)
    u64      file size in bytes
    u64      checksum: 64-bit FNV-1a over the 8-byte words after the header
    f64      score of a fragment without frequency: log(1) - log(total)
    u32      first and last code point of the emission table
  f64[4]             start scores, states B M E S
  f64[4][4]          transition scores [from][to]; absent = -3.14e100
  f64[n_emit][4]     emission scores per code point of the range; absent = -3.14e100
  u32[words]         frequency per dictionary word            (padded to 8)
  {f64 score, u32 first_child, u32 child_count}[nodes]
  u32[nodes]         code point on the edge into each node (root: 0)  (padded to 8)
  u32[nodes]         word ending at each node                 (padded to 8)

The nodes form a trie of code points over every word and therefore over every
prefix of every word. Node 0 is the root; nodes are numbered breadth first,
so a child's number is always larger than its parent's and the children of
a node are the consecutive nodes first_child .. first_child + child_count - 1,
sorted by the code point on their edge. `score` is log(freq) - log(total) of
the word ending at the node when its frequency is above zero, and +1.0 (no
real score is positive) when the node ends no such word: the segmenter's route
reads one record per step. `word` is the index of the dictionary word ending
at the node, or 0xFFFFFFFF for a prefix only.
"""
import argparse
import ast
import math
import os
import struct
import sys
import tempfile
from collections import deque

MAGIC = b"KVJIEBA\0"
VERSION = 2
HEADER = struct.Struct("<8sIIIIIIQQQdII")
NO_WORD = 0xFFFFFFFF
NO_SCORE = 1.0
MIN_FLOAT = -3.14e100
STATES = "BMES"
EMIT_FIRST = 0x4E00
EMIT_LAST = 0x9FD5
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def read_table(path):
    with open(path, encoding="utf-8") as f:
        source = f.read()
    tree = ast.parse(source, filename=path)
    for node in tree.body:
        if isinstance(node, ast.Assign) and any(
                isinstance(t, ast.Name) and t.id == "P" for t in node.targets):
            return ast.literal_eval(node.value)
    sys.exit(f"{path}: no table assignment 'P = {{...}}' found")


def read_dictionary(path):
    """Frequencies as the segmenter sees them: the last line of a word wins,
    while the total counts every line."""
    freq = {}
    total = 0
    with open(path, "rb") as f:
        for lineno, raw in enumerate(f, 1):
            line = raw.strip().decode("utf-8")
            parts = line.split(" ")
            if len(parts) < 2:
                sys.exit(f"{path}:{lineno}: expected 'word frequency', got {line!r}")
            word, count = parts[0], int(parts[1])
            if not word or count < 0 or count > 0xFFFFFFFF:
                sys.exit(f"{path}:{lineno}: bad entry {line!r}")
            freq[word] = count
            total += count
    return freq, total


def pad8(data):
    return data + b"\0" * (-len(data) % 8)


def build(dict_path, finalseg_dir):
    freq, total = read_dictionary(dict_path)
    if total <= 0:
        sys.exit(f"{dict_path}: total frequency is 0")
    start = read_table(os.path.join(finalseg_dir, "prob_start.py"))
    trans = read_table(os.path.join(finalseg_dir, "prob_trans.py"))
    emit = read_table(os.path.join(finalseg_dir, "prob_emit.py"))

    logtotal = math.log(total)
    words = sorted(freq)
    word_index = {w: i for i, w in enumerate(words)}
    # Same arithmetic as the route computation: log(freq or 1) - log(total).
    word_score = [math.log(freq[w] or 1) - logtotal for w in words]
    unknown_score = math.log(1) - logtotal

    # Trie as nested dicts, then numbered breadth first.
    root = {}
    for w in words:
        node = root
        for ch in w:
            node = node.setdefault(ch, {})
        node[None] = word_index[w]
    records = []
    labels = []
    ends = []
    order = deque([(0, root)])
    next_number = 1
    while order:
        label, node = order.popleft()
        children = sorted((ord(ch), child) for ch, child in node.items() if ch is not None)
        word = node.get(None, NO_WORD)
        score = word_score[word] if word != NO_WORD and freq[words[word]] > 0 else NO_SCORE
        records.append((score, next_number if children else 0, len(children)))
        labels.append(label)
        ends.append(word)
        next_number += len(children)
        order.extend(children)

    body = bytearray()
    body += struct.pack("<4d", *(start.get(s, MIN_FLOAT) for s in STATES))
    for a in STATES:
        body += struct.pack("<4d", *(trans.get(a, {}).get(b, MIN_FLOAT) for b in STATES))
    for cp in range(EMIT_FIRST, EMIT_LAST + 1):
        ch = chr(cp)
        body += struct.pack("<4d", *(emit.get(s, {}).get(ch, MIN_FLOAT) for s in STATES))
    body += pad8(struct.pack(f"<{len(words)}I", *(freq[w] for w in words)))
    body += b"".join(struct.pack("<dII", *r) for r in records)
    body += pad8(struct.pack(f"<{len(labels)}I", *labels))
    body += pad8(struct.pack(f"<{len(ends)}I", *ends))

    checksum = FNV_OFFSET
    for (value,) in struct.iter_unpack("<Q", bytes(body)):
        checksum = ((checksum ^ value) * FNV_PRIME) & MASK
    header = HEADER.pack(MAGIC, VERSION, HEADER.size, len(records), 0, len(words), 0,
                         total, HEADER.size + len(body), checksum, unknown_score,
                         EMIT_FIRST, EMIT_LAST)
    return header + bytes(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--jieba-dir", default="/usr/lib/python3/dist-packages/jieba",
                        help="folder holding dict.txt and finalseg/")
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    data = build(os.path.join(args.jieba_dir, "dict.txt"),
                 os.path.join(args.jieba_dir, "finalseg"))
    out_dir = os.path.dirname(os.path.abspath(args.output))
    os.makedirs(out_dir, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=out_dir, prefix=".jieba.", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, args.output)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
