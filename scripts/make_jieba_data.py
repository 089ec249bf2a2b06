#!/usr/bin/env python3
"""Builds jieba.dict.bin, the binary resource of our jieba word segmenter.

Input: the word list (dict.txt: "word frequency [tag]" per line) and the
hidden-Markov-model tables (finalseg/prob_start.py, prob_trans.py,
prob_emit.py: Python dict literals) of Debian's python3-jieba package. The
tables are read as text with ast.literal_eval; nothing of jieba is imported.

Output layout (little-endian; every section starts on an 8-byte boundary):

  header, 72 bytes
    char[8]  magic "KVJIEBA\\0"
    u32      format version (1)
    u32      header size (72)
    u32      node count, edge count, word count, reserved (0)
    u64      total frequency (sum over every line of dict.txt)
    u64      file size in bytes
    u64      checksum: 64-bit FNV-1a over the 8-byte words after the header
    f64      score of a fragment without frequency: log(1) - log(total)
    u32      first and last code point of the emission table
  f64[4]             start scores, states B M E S
  f64[4][4]          transition scores [from][to]; absent = -3.14e100
  f64[n_emit][4]     emission scores per code point of the range; absent = -3.14e100
  f64[words]         log(freq) - log(total) per dictionary word (frequency 0: log(1))
  u32[words]         frequency per dictionary word            (padded to 8)
  {u32 first_edge, u32 edge_count, u32 word}[nodes]        (padded to 8)
  {u32 code_point, u32 child}[edges]

The nodes form a trie of code points over every word and therefore over every
prefix of every word. Node 0 is the root; nodes are numbered breadth first,
so a child's number is always larger than its parent's. `word` is the index
of the dictionary word ending at the node, or 0xFFFFFFFF for a prefix only.
A node's edges are sorted by code point.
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
VERSION = 1
HEADER = struct.Struct("<8sIIIIIIQQQdII")
NO_WORD = 0xFFFFFFFF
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
    nodes = []
    edges = []
    order = deque([root])
    next_number = 1
    while order:
        node = order.popleft()
        children = sorted((ord(ch), child) for ch, child in node.items() if ch is not None)
        nodes.append((len(edges), len(children), node.get(None, NO_WORD)))
        for cp, child in children:
            edges.append((cp, next_number))
            next_number += 1
            order.append(child)

    body = bytearray()
    body += struct.pack("<4d", *(start.get(s, MIN_FLOAT) for s in STATES))
    for a in STATES:
        body += struct.pack("<4d", *(trans.get(a, {}).get(b, MIN_FLOAT) for b in STATES))
    for cp in range(EMIT_FIRST, EMIT_LAST + 1):
        ch = chr(cp)
        body += struct.pack("<4d", *(emit.get(s, {}).get(ch, MIN_FLOAT) for s in STATES))
    body += struct.pack(f"<{len(words)}d", *word_score)
    body += pad8(struct.pack(f"<{len(words)}I", *(freq[w] for w in words)))
    body += pad8(b"".join(struct.pack("<III", *n) for n in nodes))
    body += b"".join(struct.pack("<II", *e) for e in edges)

    checksum = FNV_OFFSET
    for (value,) in struct.iter_unpack("<Q", bytes(body)):
        checksum = ((checksum ^ value) * FNV_PRIME) & MASK
    header = HEADER.pack(MAGIC, VERSION, HEADER.size, len(nodes), len(edges), len(words), 0,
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
