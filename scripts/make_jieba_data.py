#!/usr/bin/env python3
"""Builds jieba.dict.bin, the binary resource of our jieba word segmenter.

Input: the word list (dict.txt: "word frequency [tag]" per line) and the
hidden-Markov-model tables (finalseg/prob_start.py, prob_trans.py,
prob_emit.py: Python dict literals) of Debian's python3-jieba package. The
tables are read as text with ast.literal_eval; nothing of jieba is imported.

Output layout (little-endian; every section starts on an 8-byte boundary):

  header, 72 bytes
    char[8]  magic "KVJIEBA\\0"
    u32      format version (3)
    u32      header size (72)
    u32      slot count, code count, word count, code table length
    u64      total frequency (sum over every line of dict.txt)
    u64      file size in bytes
    u64      checksum: 64-bit FNV-1a over the 8-byte words after the header
    f64      score of a fragment without frequency: log(1) - log(total)
    u32      first and last code point of the emission table
  f64[4]             start scores, states B M E S
  f64[4][4]          transition scores [from][to]; absent = -3.14e100
  f64[n_emit][4]     emission scores per code point of the range; absent = -3.14e100
  u16[code table]    character code per code point, 0 for a character in no word
                     (padded to 8)
  {f64 score, u32 base, u32 parent}[slots]

The slots hold a trie of characters over every word and therefore over every
prefix of every word, as a double array: characters are numbered 1 .. code
count - 1 (most frequent first), and the child of the node in slot s along
the character with code c is slot base[s] + c, whose parent is s. Slot 0 is
the root (its parent is 0); a slot that holds no node has parent 0xFFFFFFFF
and score +1.0. A step down the trie is one read of one record. `score` is
log(freq) - log(total) of the word ending at the slot when its frequency is
above zero, and +1.0 (no real score is positive) when the slot ends no such
word. Frequencies are not stored: exp(score - unknown score) rounds back to
the frequency, which the build checks for every word.
"""
import argparse
import ast
import heapq
import math
import os
import struct
import sys
import tempfile

MAGIC = b"KVJIEBA\0"
VERSION = 3
HEADER = struct.Struct("<8sIIIIIIQQQdII")
EMPTY = 0xFFFFFFFF
MAX_CODES = 0xFFFF
WIDE = 4  # children from which a node is placed by first_fit
NO_WORD = 0xFFFFFFFF
NO_SCORE = 1.0
MIN_FLOAT = -3.14e100
STATES = "BMES"
EMIT_FIRST = 0x4E00
EMIT_LAST = 0x9FD5
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3
MASK = (1 << 64) - 1
WRITE_PIECE = 1 << 16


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


def assign_codes(words):
    """Numbers the characters 1, 2, ... by how many trie edges carry them, so
    that the children of a node tend to have small, close codes and pack
    tightly into the array."""
    edges = {}
    prefixes = set()
    for w in words:
        for k in range(len(w)):
            if w[:k + 1] not in prefixes:
                prefixes.add(w[:k + 1])
                edges[w[k]] = edges.get(w[k], 0) + 1
    ranked = sorted(edges, key=lambda ch: (-edges[ch], ord(ch)))
    if len(ranked) >= MAX_CODES:
        sys.exit(f"{len(ranked)} distinct characters; the code table holds {MAX_CODES - 1}")
    return {ch: k + 1 for k, ch in enumerate(ranked)}


# Byte 0 (a free slot) as the digit 1, byte 1 (a used slot) as 0.
FREE_DIGITS = bytes.maketrans(b"\0\1", b"10")
WINDOW = 1 << 16  # bases tried at a time for a wide node


NARROW_WINDOW = 1 << 9  # first window for a node with few children


def first_fit(used, start, codes, window=WINDOW):
    """The smallest base >= start that puts every code on a free slot: the
    slots of a window as the bits of one integer (bit j: slot start + j is
    free), shifted by each code and combined, give every fitting base of the
    window at once. A node with a single child takes the first free slot; a
    narrow node, which mostly fits soon, starts with a small window that
    grows on each miss."""
    if len(codes) == 1:
        at = used.find(0, start + codes[0])
        if at < 0:
            at = len(used)
            used.extend(bytes(len(used)))
        return at - codes[0]
    while True:
        end = start + window + codes[-1]
        if end > len(used):
            used.extend(bytes(end - len(used)))
        free = int(used[start:end].translate(FREE_DIGITS)[::-1], 2)
        fits = (1 << window) - 1
        for c in codes:
            fits &= free >> c
            if not fits:
                break
        if fits:
            return start + (fits & -fits).bit_length() - 1
        start += window
        window = min(WINDOW, window * 2)


def place(root, code_of):
    """Lays the trie out as a double array: the child of the node in slot s
    along code c is in slot base[s] + c, and its check names s. Nodes are
    placed widest first (a node with many children fits only where the
    array is still open; the narrow ones then fill the holes between their
    children), each with the smallest base that puts all of its children on
    free slots. Returns per slot (node, parent slot, base), with
    (None, EMPTY, 0) for a free slot."""
    used = bytearray(1 << 20)
    used[0] = 1
    slots = [(root, EMPTY, 0)]
    first_free = 1
    order = [(0, 0)]
    resume = {}
    while order:
        _, at = heapq.heappop(order)
        node = slots[at][0]
        children = sorted((code_of[ch], child) for ch, child in node.items() if ch is not None)
        if not children:
            continue
        codes = [c for c, _ in children]
        while used[first_free]:
            first_free += 1
        # Slots only ever fill and first_free only grows: once a search for
        # children at these distances from the first one has looked at every
        # first child slot from first_free up to the one it took, none of
        # those can take such children again, so the next search resumes past it.
        key = tuple(c - codes[0] for c in codes)
        start = max(0, first_free - codes[0], resume.get(key, 0) - codes[0])
        base = first_fit(used, start, codes, NARROW_WINDOW if len(codes) < WIDE else WINDOW)
        if codes[0] <= first_free:
            resume[key] = base + codes[0] + 1
        last = base + codes[-1]
        if len(slots) <= last:
            slots.extend([(None, EMPTY, 0)] * (last + 1 - len(slots)))
        slots[at] = (node, slots[at][1], base)
        for c, child in children:
            used[base + c] = 1
            slots[base + c] = (child, at, 0)
            heapq.heappush(order, (-(len(child) - (None in child)), base + c))
    if len(slots) >= EMPTY:
        sys.exit("the dictionary is too large for 32-bit slot numbers")
    return slots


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
    # The segmenter reads a word's frequency back from its score.
    for w, score in zip(words, word_score):
        if freq[w] > 0:
            back = math.exp(score - unknown_score)
            if abs(back - freq[w]) > 0.25:
                sys.exit(f"{dict_path}: the frequency of {w!r} ({freq[w]}) does not survive "
                         f"its score ({back})")

    # Trie as nested dicts, then laid out as a double array.
    root = {}
    for w in words:
        node = root
        for ch in w:
            node = node.setdefault(ch, {})
        node[None] = word_index[w]
    code_of = assign_codes(words)
    slots = place(root, code_of)
    # Every slot of the array: its base and parent, the word it ends, its score.
    bases = [0] * len(slots)
    checks = [EMPTY] * len(slots)
    scores = [NO_SCORE] * len(slots)
    for at, (node, parent, base) in enumerate(slots):
        if node is None:
            continue
        bases[at] = base
        checks[at] = parent
        word = node.get(None, NO_WORD)
        if word != NO_WORD and freq[words[word]] > 0:
            scores[at] = word_score[word]
    checks[0] = 0
    code_table = [0] * (max(ord(ch) for ch in code_of) + 1)
    for ch, code in code_of.items():
        code_table[ord(ch)] = code

    body = bytearray()
    body += struct.pack("<4d", *(start.get(s, MIN_FLOAT) for s in STATES))
    for a in STATES:
        body += struct.pack("<4d", *(trans.get(a, {}).get(b, MIN_FLOAT) for b in STATES))
    for cp in range(EMIT_FIRST, EMIT_LAST + 1):
        ch = chr(cp)
        body += struct.pack("<4d", *(emit.get(s, {}).get(ch, MIN_FLOAT) for s in STATES))
    body += pad8(struct.pack(f"<{len(code_table)}H", *code_table))
    body += b"".join(struct.pack("<dII", *r) for r in zip(scores, bases, checks))

    checksum = FNV_OFFSET
    for (value,) in struct.iter_unpack("<Q", bytes(body)):
        checksum = ((checksum ^ value) * FNV_PRIME) & MASK
    header = HEADER.pack(MAGIC, VERSION, HEADER.size, len(slots), len(code_of) + 1,
                         len(words), len(code_table), total, HEADER.size + len(body),
                         checksum, unknown_score, EMIT_FIRST, EMIT_LAST)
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
            # In pieces: a file written in one go may land in the page cache
            # as huge pages, and every process mapping it then pays for each
            # whole page it touches.
            view = memoryview(data)
            for at in range(0, len(view), WRITE_PIECE):
                f.write(view[at:at + WRITE_PIECE])
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, args.output)
    except BaseException:
        os.unlink(tmp)
        raise


if __name__ == "__main__":
    main()
