#!/usr/bin/env python3
"""Builds the hanzi-to-pinyin resource pinyin.bin from Debian's data.

Inputs (all read-only):
  --unihan   Unihan_Readings.txt.bz2 (package unicode-data): every reading of
             every character, most common first. Unihan_NumericValues.txt.bz2
             and UnicodeData.txt beside it give the numeral ideographs that
             Unihan has no reading for (〇) the reading of the numeral of the
             same value (零 ling2).
  --terra    terra_pinyin.dict.yaml (package rime-data-terra-pinyin): phrase
             readings, in traditional characters; turned into simplified
             characters with the `opencc` command (t2s.json).
  --jieba    jieba's dict.txt (package python3-jieba): word frequencies, used
             to weigh competing phrases when a sentence is cut into phrases.
  --rules    our own rule folder (kelvara/resources/zh/pinyin): phrases.tsv
             (phrase readings that win over the imported ones) and rules.tsv
             (context rules for single polyphonic characters).

Output: one little-endian binary file, read by kelvara/frontend/zh/pinyin_dict.cpp
with a single read and no text parsing. Layout (every section 4-byte aligned):

  header   magic "KVPINYIN", u32 version, u32 file size, u32 FNV-1a checksum of
           every byte after the header, u32 section count (11), u32 length of
           the longest phrase, u32 phrase count, then per section u32 byte
           offset and u32 element count.
  0 syllable offsets  u32 x (count+1) into section 1
  1 syllable text     bytes (ASCII, e.g. "zhong1")
  2 characters        {u32 code point, u32 first reading, u16 reading count,
                       u16 first rule + 1 (0: none)}, sorted
  3 char readings     u16 syllable ids
  4 phrase tree       {u32 first child, u32 reading offset + 1 (0: no phrase
                       ends here), u32 weight} x (count+1), node 0 the root;
                      one node per distinct key prefix, in breadth-first
                      order, so the children of a node run from its first
                      child to the first child of the next node (the end
                      entry's first child is the node count)
  5 node characters   u32 code point per node (0 for the root), the children
                      of a node side by side in ascending order: a step down
                      the tree searches a short run of them and reads the one
                      record it reaches, which holds the phrase that ends there
  6 phrase readings   u16 syllable ids, one run per phrase in tree order
  7 rules             {u32 code point, u16 syllable id, u8 kind, u8 zero,
                       u32 set offset, u32 set length}, sorted by code point,
                       file order kept within a code point
  8 rule sets         u32 code points (the words of a later/earlier/after
                      rule kept apart by U+0020)
  9 index pages       u32 per block of 256 code points from U+0000 on: its
                      entry block in section 10 + 1, 0 when no character of the
                      block has a reading or starts a phrase; characters past
                      the pages are searched for
 10 index entries     {u32 tree node (0: no phrase starts with it), then the
                       last three fields of the character's record (all 0
                       when it has none)}, 256 per indexed block
"""
import argparse
import bz2
import math
import os
import re
import struct
import subprocess
import sys
import unicodedata

MAGIC = b"KVPINYIN"
VERSION = 3
SECTION_COUNT = 11
HEADER_SIZE = 8 + 6 * 4 + SECTION_COUNT * 8
# The index covers the Basic Multilingual Plane: the characters of running
# text (hanzi, but also the punctuation and Latin letters between them, which
# have no reading) are answered by it without a search.
INDEXED_END = 0x10000

# Rule kinds; the numbers are part of the file format (see pinyin_dict.hpp).
RULE_KINDS = {"always": 0, "alone": 1, "prev": 2, "next": 3, "redup": 4, "double": 5,
              "opening": 6, "closing": 7, "later": 8, "earlier": 9, "after": 10}
# `standard` is `always` in the binary file; the generator also writes its
# reading over every imported phrase reading of the character.
RULE_KINDS["standard"] = RULE_KINDS["always"]

TONE_MARKS = {"\u0304": "1", "\u0301": "2", "\u030c": "3", "\u0300": "4"}
SYLLABLE_RE = re.compile(r"^[a-z]+[1-5]$")


def die(message):
    sys.stderr.write("make_pinyin_data: " + message + "\n")
    sys.exit(1)


def is_han(ch):
    cp = ord(ch)
    return (0x3400 <= cp <= 0x4DBF or 0x4E00 <= cp <= 0x9FFF or 0xF900 <= cp <= 0xFAFF
            or 0x20000 <= cp <= 0x323AF or cp == 0x3007)


def numeral_readings(unihan_path, char_readings):
    """Code point -> readings for the numeral ideographs that is_han accepts
    but Unihan gives no reading (〇, IDEOGRAPHIC NUMBER ZERO, is a symbol to
    Unihan yet a numeral in running text: 二〇二四年): each takes the readings
    of the character that Unihan names the primary numeral of the same value
    (零 for 0). The value comes from UnicodeData.txt beside the Unihan file."""
    folder = os.path.dirname(os.path.abspath(unihan_path))
    by_value = {}
    with bz2.open(os.path.join(folder, "Unihan_NumericValues.txt.bz2"), "rt",
                  encoding="utf-8") as handle:
        for line in handle:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 3 and parts[1] == "kPrimaryNumeric":
                by_value.setdefault(parts[2], int(parts[0][2:], 16))
    out = {}
    with open(os.path.join(folder, "UnicodeData.txt"), encoding="utf-8") as handle:
        for line in handle:
            fields = line.split(";")
            if len(fields) < 9 or not fields[8]:
                continue
            cp = int(fields[0], 16)
            if cp in char_readings or not is_han(chr(cp)):
                continue
            source = by_value.get(fields[8])
            if source is not None and source in char_readings:
                out[cp] = list(char_readings[source])
    return out


def marked_to_numeric(text):
    """'lǘ' -> 'lv2', 'de' -> 'de5'."""
    decomposed = unicodedata.normalize("NFD", text.strip().lower())
    tone = "5"
    letters = []
    for ch in decomposed:
        if ch in TONE_MARKS:
            tone = TONE_MARKS[ch]
        elif ch == "\u0308":  # diaeresis: u + U+0308 is ü, written v
            if letters and letters[-1] == "u":
                letters[-1] = "v"
        elif ch == "\u0302":  # ê is written e
            continue
        elif "a" <= ch <= "z":
            letters.append(ch)
        else:
            return None
    if not letters:
        return None
    out = "".join(letters) + tone
    return out if SYLLABLE_RE.match(out) else None


def read_unihan(path, mainland=None, counts=None):
    """Code point -> readings, most common first. When `mainland` is a dict,
    it receives code point -> readings of kXHC1983 (the mainland standard
    dictionary) alone; when `counts` is a dict, it receives code point ->
    {reading: corpus count} of kHanyuPinlu.

    A neutral tone is a property of a word, not of a character: a character
    whose customary reading is neutral only as a suffix (子 in 桌子) is read
    with its full tone on its own (子命令 zi3), so a neutral first reading that
    the mainland dictionary does not list goes after the toned ones."""
    fields = {}
    with bz2.open(path, "rt", encoding="utf-8") as handle:
        for line in handle:
            if not line.startswith("U+"):
                continue
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            cp_text, field, value = parts
            if field not in ("kMandarin", "kHanyuPinlu", "kHanyuPinyin", "kXHC1983", "kTGHZ2013"):
                continue
            fields.setdefault(int(cp_text[2:], 16), {})[field] = value
    readings = {}
    for cp, by_field in fields.items():
        ordered = []

        def add(marked):
            numeric = marked_to_numeric(marked)
            if numeric and numeric not in ordered:
                ordered.append(numeric)

        for item in by_field.get("kMandarin", "").split():
            add(item)
        pinlu = []
        for item in by_field.get("kHanyuPinlu", "").split():
            match = re.match(r"^(.+)\((\d+)\)$", item)
            if match:
                pinlu.append((-int(match.group(2)), len(pinlu), match.group(1)))
        for _, _, marked in sorted(pinlu):
            add(marked)
        if counts is not None and pinlu:
            counts[cp] = {marked_to_numeric(marked): -minus for minus, _, marked in pinlu}
        for field in ("kHanyuPinyin", "kXHC1983", "kTGHZ2013"):
            for group in by_field.get(field, "").split():
                for marked in group.split(":", 1)[-1].split(","):
                    add(marked)
        listed = []
        for group in by_field.get("kXHC1983", "").split():
            for marked in group.split(":", 1)[-1].split(","):
                numeric = marked_to_numeric(marked)
                if numeric and numeric not in listed:
                    listed.append(numeric)
        if listed and ordered and ordered[0].endswith("5") and ordered[0] not in listed:
            toned = [r for r in ordered if not r.endswith("5")]
            if toned:
                ordered = toned + [r for r in ordered if r.endswith("5")]
        if ordered:
            readings[cp] = ordered
        if mainland is not None and "kXHC1983" in by_field:
            mainland[cp] = listed
    return readings


# A neutral tone that the phrase table gives a character is kept only where
# the character is read neutral in at least this share of its occurrences in
# the spoken-frequency counts (kHanyuPinlu): the phrase table marks the light
# syllables of casual speech (替换 ti4 huan5, 开发 kai1 fa5, 不是 bu4 shi5),
# which the standard reading of the word does not have; characters that are
# genuinely neutral in many words (候 西 友 边 个) pass.
NEUTRAL_SHARE = 0.04
# Below this many counted occurrences the counts say nothing either way.
NEUTRAL_EVIDENCE = 100


# A directional complement: 来 or 去 after one of these directional verbs
# (起来, 下去, 过来, 回来). The standard dictionary reads it light after a verb,
# which the spoken counts do not show, as they count 来 and 去 mostly as the
# full verbs.
DIRECTIONAL_VERBS = "上下进出回过起开進過開"
DIRECTIONAL_ENDINGS = "来去來"


def neutral_allowed(ch, syllable, counts, doubled=False, before=""):
    """Whether `syllable` (a neutral tone) is a plausible reading of `ch`
    inside a word, `before` being the character before it; see NEUTRAL_SHARE
    and DIRECTIONAL_VERBS."""
    if doubled or (ch in "儿兒" and syllable == "er5"):
        return True
    if ch in DIRECTIONAL_ENDINGS and before and before in DIRECTIONAL_VERBS:
        return True
    seen = counts.get(ord(ch))
    if not seen:
        return True
    total = sum(seen.values())
    if total < NEUTRAL_EVIDENCE:
        return True
    return seen.get(syllable, 0) >= NEUTRAL_SHARE * total


def full_tone(ch, syllable, char_readings):
    """The toned reading of `ch` with the letters of `syllable`, else its most
    common toned reading, else `syllable` itself."""
    own = char_readings.get(ord(ch), [])
    for reading in own:
        if reading[:-1] == syllable[:-1] and not reading.endswith("5"):
            return reading
    for reading in own:
        if not reading.endswith("5"):
            return reading
    return syllable


def read_terra(path):
    """(traditional phrase, [syllables]) rows of two or more characters, in file order."""
    rows = []
    in_body = False
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.rstrip("\n")
            if not in_body:
                in_body = line == "..."
                continue
            if not line or line.startswith("#"):
                continue
            parts = line.split("\t")
            if len(parts) < 2:
                continue
            text, code = parts[0], parts[1].split()
            if len(text) < 2 or not all(is_han(ch) for ch in text):
                continue
            if len(code) != len(text) or not all(SYLLABLE_RE.match(s) for s in code):
                continue
            rows.append((text, code))
    return rows


def to_simplified(texts, opencc="opencc"):
    """One OpenCC t2s run over all texts, one per line."""
    result = subprocess.run([opencc, "-c", "t2s.json"], input="\n".join(texts) + "\n",
                            capture_output=True, text=True, encoding="utf-8", check=True)
    out = result.stdout.split("\n")
    if len(out) < len(texts):
        die("opencc returned fewer lines than it was given")
    return out[:len(texts)]


# Readings of the Taiwan standard that the mainland dictionary of 1983 still
# listed and its later editions dropped: 髮 "hair" is fà everywhere
# (现代汉语词典 理发 lǐfà, 头发, 鬓发 bìnfà, 毫发 háofà), not the fǎ of the
# phrase file (鬢髮 fa3, 毫髮 fa3), which kXHC1983 keeps beside fà.
DROPPED_READINGS = {("髮", "fa3"): "fa4"}


def plain_syllables(simple, traditional, code, char_readings, stats, mainland=None):
    """The dictionary tone of each syllable. The phrase file marks the tone
    changes of 一 and 不 inside words, which braille does not write, spells the
    r-suffix of 儿 as a bare r, and follows the Taiwan standard in places
    (多么 duo2, 理髮 fa3). A syllable that is not among the readings of either
    the traditional or the simplified character is replaced by that
    character's first reading with the same letters (keeping a neutral tone),
    or by the simplified character's most common reading. A full tone that
    the mainland dictionary does not give the character (理髮 fa3, 建築 zhu2)
    becomes the mainland tone of the same letters, taken from the traditional
    character first."""
    mainland = mainland or {}
    out = []
    for ch, old, syllable in zip(simple, traditional, code):
        if ch == "一" and syllable in ("yi2", "yi4"):
            syllable = "yi1"
        elif ch == "不" and syllable == "bu2":
            syllable = "bu4"
        elif ch in "儿兒" and syllable.startswith("r") and not syllable.startswith("ri"):
            syllable = "er5"
        else:
            known = char_readings.get(ord(old), []) + char_readings.get(ord(ch), [])
            if known and syllable not in known:
                letters = syllable[:-1]
                same = [k for k in known if k[:-1] == letters]
                if syllable.endswith("5") and same:
                    pass
                elif same:
                    syllable = same[0]
                    stats["tone"] = stats.get("tone", 0) + 1
                else:
                    syllable = char_readings.get(ord(ch), known)[0]
                    stats["letters"] = stats.get("letters", 0) + 1
            syllable = DROPPED_READINGS.get((old, syllable), syllable)
            standard = mainland.get(ord(old), []) + mainland.get(ord(ch), [])
            if standard and not syllable.endswith("5") and syllable not in standard:
                same = [k for k in standard if k[:-1] == syllable[:-1] and not k.endswith("5")]
                if same:
                    syllable = same[0]
                    stats["mainland"] = stats.get("mainland", 0) + 1
        out.append(syllable)
    return out


def read_jieba(path, tags=None):
    freq = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            parts = line.split()
            if len(parts) >= 2 and parts[1].isdigit():
                freq[parts[0]] = int(parts[1])
                if tags is not None and len(parts) >= 3:
                    tags[parts[0]] = parts[2]
    return freq


def read_tsv(path):
    rows = []
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            rows.append((number, line.split("\t")))
    return rows


def context_reading(text, k, context_rules, reading, known, own):
    """The reading that the first prev/next context rule of text[k] gives
    when the neighbour it names lies inside the phrase, else None. A rule
    gives way where the character forms a known two-character word with its
    other neighbour that reads it as the phrase does (执行长: 执行 keeps
    xing2 although 行长 is hang2). In a phrase longer than two characters it
    also gives way where the character and the neighbour the rule names are
    a word of our own phrases.tsv that reads the character as the phrase
    does: the rule is for that pair across words (为 人民, wei4), and the
    word and the phrases that hold it read it their own way (为人 and
    鲜为人知, wei2), the word's neutral tone included (剪头发 as 头发)."""
    for ruled, kind, chars in context_rules.get(text[k], ()):
        if kind == "prev" and k > 0 and text[k - 1] in chars:
            other = text[k:k + 2] if k + 1 < len(text) else None
            mine = 0
            pair, in_pair = text[k - 1:k + 1], 1
        elif kind == "next" and k + 1 < len(text) and text[k + 1] in chars:
            other = text[k - 1:k + 1] if k > 0 else None
            mine = 1
            pair, in_pair = text[k:k + 2], 0
        else:
            continue
        if other and any(cand[mine] == reading[k] for cand in known.get(other, ())):
            return None
        if len(text) > 2 and pair in own and own[pair][in_pair] == reading[k]:
            return reading[k]
        return ruled
    return None


def mend_reading(text, reading, candidates, char_readings, counts, context_rules, known, own):
    """An imported phrase reading made to agree with our own data: the
    context rules of rules.tsv win where the neighbour they name is inside
    the phrase (名为 wei2, 一行 hang2, 相应 ying4), a `standard` rule wins
    everywhere (括号 kuo4, where the phrase table has the Taiwan reading gua1),
    and a neutral tone that the
    character does not take in speech becomes a full tone, the one another
    reading of the phrase gives if any (松散 san3), else the character's own."""
    doubled = len(text) == 2 and text[0] == text[1]
    out = []
    for k, (ch, syllable) in enumerate(zip(text, reading)):
        standard = [r for r, kind, _ in context_rules.get(ch, ()) if kind == "standard"]
        if standard:
            out.append(standard[0])
            continue
        ruled = context_reading(text, k, context_rules, reading, known, own)
        if ruled is not None:
            syllable = ruled
        elif syllable.endswith("5") and not neutral_allowed(
                ch, syllable, counts, doubled, text[k - 1] if k > 0 else ""):
            others = [c[k] for c in candidates
                      if c[k][:-1] == syllable[:-1] and not c[k].endswith("5")]
            syllable = others[0] if others else full_tone(ch, syllable, char_readings)
        out.append(syllable)
    return out


def effective_readings(char_readings, context_rules):
    """Code point -> readings with the default that an `always` rule of
    rules.tsv sets put first (长 chang2, 框 kuang4): the reading the converter
    gives the character on its own, against which phrase readings rank."""
    out = dict(char_readings)
    for ch, rules in context_rules.items():
        for reading, kind, _ in rules:
            if kind in ("always", "standard"):
                own = out.get(ord(ch), [])
                out[ord(ch)] = [reading] + [r for r in own if r != reading]
                break
    return out


def choose_reading(text, candidates, char_readings):
    """Among several readings of one phrase: a reading that differs from
    another only by neutral tones is the everyday word (时候 shi2 hou5), so it
    wins, provided each character concerned has a neutral reading of its own
    (学习 keeps xi2), the phrase doubles one character (星星) or it is the 来 of
    a directional complement (起来); otherwise the reading whose syllables rank highest among
    each character's own readings."""
    def neutral_variant(a, b):
        # True when a equals b except that some syllables of a are a neutral
        # tone that the character is known to take.
        if a == b:
            return False
        doubled = len(text) == 2 and text[0] == text[1]
        for ch, x, y in zip(text, a, b):
            if x[:-1] != y[:-1]:
                return False
            if x != y and not (x.endswith("5") and (doubled or x in char_readings.get(ord(ch), []))):
                return False
        return True

    def directional_light(a, b):
        # True when a equals b except that a reads light the 来 of a
        # directional complement (起来, 过来, 下来): the dictionary's reading
        # after a verb, where the table also lists the full verb.
        changed = False
        for k, (ch, x, y) in enumerate(zip(text, a, b)):
            if x == y:
                continue
            if not (k > 0 and ch in "来來" and text[k - 1] in DIRECTIONAL_VERBS
                    and x[:-1] == y[:-1] and x.endswith("5")):
                return False
            changed = True
        return changed

    best = None
    for cand in candidates:
        if any(neutral_variant(other, cand) or directional_light(other, cand)
               for other in candidates):
            continue  # a neutral-tone variant of this one exists
        rank = 0
        for ch, syllable in zip(text, cand):
            own = char_readings.get(ord(ch), [])
            if syllable in own:
                rank += own.index(syllable)
            elif syllable.endswith("5"):
                rank += 1
            else:
                rank += 4
        if best is None or rank < best[0]:
            best = (rank, cand)
    return list(best[1]) if best else list(candidates[0])


def changes_nothing(text, reading, char_readings):
    """True when every syllable is the character's most common reading."""
    return all(char_readings.get(ord(ch), [None])[0] == s for ch, s in zip(text, reading))


class Syllables:
    def __init__(self):
        self.ids = {}
        self.items = []

    def id(self, syllable):
        if not SYLLABLE_RE.match(syllable):
            die("bad syllable %r" % syllable)
        if syllable not in self.ids:
            self.ids[syllable] = len(self.items)
            self.items.append(syllable)
        return self.ids[syllable]


def phrase_reads_otherwise(ch, neighbour, reading, when, phrase_candidates):
    """Whether the two-character phrase of `ch` and `neighbour` exists and no
    imported reading of it gives `ch` the reading `reading`."""
    text = neighbour + ch if when == "prev" else ch + neighbour
    at = 1 if when == "prev" else 0
    cands = (phrase_candidates or {}).get(text)
    return bool(cands) and all(cand[at] != reading for cand in cands)


def read_rules(path, syllables, context_rules=None, word_tags=None, phrase_candidates=None):
    """The rules of rules.tsv for the binary file; `context_rules`, when a
    dict, receives character -> [(reading, "prev" or "next", characters)] in
    file order, for mending the imported phrase readings.

    A class written `words:TAG` holds the one-character words that jieba's
    word list tags TAG (words:v, the one-character verbs). Where a rule names
    such a class, a character that forms with the rule's character a phrase
    whose every imported reading reads the rule's character otherwise keeps
    that phrase's reading (重 chong2 before a verb, but 重要 and 重担 stay
    zhong4)."""
    classes = {}
    from_words = set()
    rules = []
    for number, cells in read_tsv(path):
        where = "%s:%d" % (os.path.basename(path), number)
        if cells[0] == "class":
            if len(cells) != 3:
                die(where + ": a class line is: class<TAB>NAME<TAB>characters")
            if cells[2].startswith("words:"):
                tag = cells[2][len("words:"):]
                classes[cells[1]] = "".join(sorted(
                    w for w, t in (word_tags or {}).items() if len(w) == 1 and t == tag))
                from_words.add(cells[1])
            else:
                classes[cells[1]] = cells[2]
            continue
        if len(cells) not in (3, 4):
            die(where + ": a rule is: character<TAB>reading<TAB>when[<TAB>characters]")
        ch, reading, when = cells[0], cells[1], cells[2]
        chars = cells[3] if len(cells) == 4 else ""
        if len(ch) != 1 or not is_han(ch):
            die(where + ": the rule's character must be one hanzi")
        if when not in RULE_KINDS:
            die(where + ": unknown condition %r" % when)
        if when in ("later", "earlier", "after"):
            # Whole words, kept apart by a blank in the rule's set; for an
            # after rule, words:TAG stands for the two-character words that
            # jieba's word list tags TAG.
            if not chars.split():
                die(where + ": a later/earlier/after rule needs words")
            words = []
            for token in chars.split():
                if when == "after" and token.startswith("words:"):
                    tag = token[len("words:"):]
                    words.extend(sorted(w for w, t in (word_tags or {}).items()
                                        if len(w) == 2 and t == tag and all(is_han(c) for c in w)))
                else:
                    words.append(token)
            expanded = " ".join(dict.fromkeys(words))
            rules.append((ord(ch), syllables.id(reading), RULE_KINDS[when], [ord(c) for c in expanded]))
            continue
        expanded = ""
        for token in chars.split():
            if token.startswith("@"):
                if token[1:] not in classes:
                    die(where + ": unknown class %r" % token)
                members = classes[token[1:]]
                if token[1:] in from_words and when in ("prev", "next"):
                    members = "".join(
                        c for c in members
                        if not phrase_reads_otherwise(ch, c, reading, when, phrase_candidates))
                expanded += members
            else:
                expanded += token
        if when in ("prev", "next") and not expanded:
            die(where + ": a prev/next rule needs characters")
        rules.append((ord(ch), syllables.id(reading), RULE_KINDS[when], [ord(c) for c in expanded]))
        if context_rules is not None:
            context_rules.setdefault(ch, []).append((reading, when, expanded))
    return rules


def align4(blob):
    while len(blob) % 4:
        blob.append(0)


def fnv1a(data):
    h = 0x811C9DC5
    for byte in data:
        h ^= byte
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h



def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unihan", required=True)
    parser.add_argument("--terra", required=True)
    parser.add_argument("--jieba", required=True)
    parser.add_argument("--rules", required=True, help="folder with phrases.tsv and rules.tsv")
    parser.add_argument("--output", required=True)
    parser.add_argument("--opencc", default="opencc", help="the opencc program")
    parser.add_argument("--dump-phrases", help="also write the phrase table as text, for review")
    args = parser.parse_args()

    mainland = {}
    counts = {}
    char_readings = read_unihan(args.unihan, mainland, counts)
    char_readings.update(numeral_readings(args.unihan, char_readings))
    syllables = Syllables()
    for cp in sorted(char_readings):
        for s in char_readings[cp]:
            syllables.id(s)
    word_tags = {}
    jieba_freq = read_jieba(args.jieba, word_tags)

    terra = read_terra(args.terra)
    simplified = to_simplified([text for text, _ in terra], args.opencc)
    phrase_candidates = {}
    stats = {}
    dropped = 0
    for (text, code), simple in zip(terra, simplified):
        if len(simple) != len(text) or not all(is_han(ch) for ch in simple):
            dropped += 1
            continue
        reading = plain_syllables(simple, text, code, char_readings, stats, mainland)
        bucket = phrase_candidates.setdefault(simple, [])
        if reading not in bucket:
            bucket.append(reading)

    context_rules = {}
    rules = read_rules(os.path.join(args.rules, "rules.tsv"), syllables, context_rules,
                       word_tags, phrase_candidates)
    defaults = effective_readings(char_readings, context_rules)

    # A phrase that jieba's word list does not know and that reads some
    # character other than by its most common reading is dropped: the phrase
    # table holds names and rare collocations whose readings would otherwise
    # take over ordinary text (请给 qing2 ji3, 都来 du1 lai2).
    # Our own phrase readings, read first: the mending of imported phrases
    # asks them too.
    # A phrase written with "-" for its syllables is no phrase: the imported
    # one is left out, and its characters read by the rules of rules.tsv.
    own = {}
    unlisted = set()
    for number, cells in read_tsv(os.path.join(args.rules, "phrases.tsv")):
        if len(cells) != 2:
            die("phrases.tsv:%d: a line is: phrase<TAB>syllables" % number)
        text, code = cells[0], cells[1].split()
        if code == ["-"]:
            if len(text) < 2 or not all(is_han(ch) for ch in text):
                die("phrases.tsv:%d: a phrase left out is two hanzi or more" % number)
            unlisted.add(text)
            continue
        if len(text) < 2 or len(code) != len(text) or not all(is_han(ch) for ch in text):
            die("phrases.tsv:%d: one syllable per hanzi, two hanzi or more" % number)
        own[text] = code

    phrases = {}
    unknown = 0
    for text, cands in phrase_candidates.items():
        if text in unlisted:
            continue
        mended = []
        for cand in cands:
            cand = mend_reading(text, cand, cands, char_readings, counts, context_rules,
                                phrase_candidates, own)
            if cand not in mended:
                mended.append(cand)
        reading = choose_reading(text, mended, defaults)
        if text not in jieba_freq and not changes_nothing(text, reading, defaults):
            unknown += 1
            continue
        phrases[text] = reading
    phrases.update(own)
    overrides = len(own)


    if args.dump_phrases:
        with open(args.dump_phrases, "w", encoding="utf-8") as handle:
            for text in sorted(phrases):
                handle.write("%s\t%s\n" % (text, " ".join(phrases[text])))

    # Sections.
    first_rule = {}
    for number, rule in enumerate(sorted(rules, key=lambda r: r[0])):
        first_rule.setdefault(rule[0], number)
        if rule[0] not in char_readings:
            die("rules.tsv: a rule for %s, which has no reading" % chr(rule[0]))
    if len(rules) >= 0xFFFF:
        die("rules.tsv: more rules than the file format holds")
    chars_blob, char_read_blob = bytearray(), bytearray()
    count = 0
    for cp in sorted(char_readings):
        ids = [syllables.id(s) for s in char_readings[cp]]
        chars_blob += struct.pack("<IIHH", cp, count, len(ids),
                                  first_rule[cp] + 1 if cp in first_rule else 0)
        char_read_blob += struct.pack("<%dH" % len(ids), *ids)
        count += len(ids)

    ordered = sorted(phrases.items(), key=lambda item: [ord(c) for c in item[0]])
    # The phrase tree: one node per distinct key prefix.
    tree = [[{}, None]]  # per node: children {code point: node}, (syllable ids, weight)
    for text, code in ordered:
        ids = [syllables.id(s) for s in code]
        weight = int(round(100 * math.log1p(jieba_freq.get(text, 0))))
        node = 0
        for ch in text:
            children = tree[node][0]
            if ord(ch) not in children:
                children[ord(ch)] = len(tree)
                tree.append([{}, None])
            node = children[ord(ch)]
        tree[node][1] = (ids, weight)
    order = [0]  # breadth first
    firsts = {}
    at = 0
    while at < len(order):
        node = order[at]
        firsts[node] = len(order)
        kids = sorted(tree[node][0].items())
        order.extend(child for _, child in kids)
        at += 1
    place = {node: position for position, node in enumerate(order)}
    node_char = {0: 0}
    for node in order:
        for cp, child in tree[node][0].items():
            node_char[child] = cp
    tree_blob, node_char_blob, phrase_read_blob = bytearray(), bytearray(), bytearray()
    read_count = 0
    for node in order:
        reading, weight = 0, 0
        if tree[node][1] is not None:
            ids, weight = tree[node][1]
            reading = read_count + 1
            phrase_read_blob += struct.pack("<%dH" % len(ids), *ids)
            read_count += len(ids)
        tree_blob += struct.pack("<III", firsts[node], reading, weight)
        node_char_blob += struct.pack("<I", node_char[node])
    tree_blob += struct.pack("<III", len(order), 0, 0)
    longest = max((len(text) for text in phrases), default=0)

    record_of = {cp: number for number, cp in enumerate(sorted(char_readings))}
    pages = sorted({cp >> 8 for cp in list(record_of) + list(tree[0][0]) if cp < INDEXED_END})
    page_blob, entry_blob = bytearray(), bytearray()
    block_of = {page: number for number, page in enumerate(pages)}
    for page in range(INDEXED_END >> 8 if pages else 0):
        page_blob += struct.pack("<I", block_of[page] + 1 if page in block_of else 0)
    for page in pages:
        for cp in range(page << 8, (page + 1) << 8):
            child = tree[0][0].get(cp)
            record = chars_blob[12 * record_of[cp] + 4:12 * record_of[cp] + 12] \
                if cp in record_of else bytes(8)
            entry_blob += struct.pack("<I", place[child] if child is not None else 0) + record

    rule_blob, set_blob = bytearray(), bytearray()
    set_count = 0
    for cp, sid, kind, chars in sorted(rules, key=lambda r: r[0]):  # stable: file order kept
        rule_blob += struct.pack("<IHBBII", cp, sid, kind, 0, set_count, len(chars))
        set_blob += struct.pack("<%dI" % len(chars), *chars)
        set_count += len(chars)

    syl_offsets, syl_text = bytearray(), bytearray()
    for s in syllables.items:
        syl_offsets += struct.pack("<I", len(syl_text))
        syl_text += s.encode("ascii")
    syl_offsets += struct.pack("<I", len(syl_text))

    sections = [
        (syl_offsets, len(syllables.items)),
        (syl_text, len(syl_text)),
        (chars_blob, len(char_readings)),
        (char_read_blob, count),
        (tree_blob, len(order)),
        (node_char_blob, len(order)),
        (phrase_read_blob, read_count),
        (rule_blob, len(rules)),
        (set_blob, set_count),
        (page_blob, len(page_blob) // 4),
        (entry_blob, len(entry_blob) // 12),
    ]
    body = bytearray()
    table = []
    for blob, n in sections:
        align4(body)
        table.append((HEADER_SIZE + len(body), n))
        body += blob
    align4(body)
    total = HEADER_SIZE + len(body)
    header = bytearray(MAGIC)
    header += struct.pack("<IIIIII", VERSION, total, fnv1a(body), SECTION_COUNT, longest,
                          len(phrases))
    for offset, n in table:
        header += struct.pack("<II", offset, n)
    assert len(header) == HEADER_SIZE

    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    temporary = args.output + ".tmp"
    with open(temporary, "wb") as handle:
        # In pieces: a file written in one go may land in the page cache as
        # huge pages, and every process mapping it then pays for each whole
        # page it touches.
        data = memoryview(bytes(header) + bytes(body))
        for at in range(0, len(data), 1 << 16):
            handle.write(data[at:at + (1 << 16)])
    os.replace(temporary, args.output)
    print("pinyin data: %d characters, %d phrases (%d from phrases.tsv; %d dropped for their length, %d unknown"
          " to jieba; %d tones and %d syllables set from the character readings, %d mainland tones), %d rules, %d bytes"
          % (len(char_readings), len(phrases), overrides, dropped, unknown, stats.get("tone", 0),
             stats.get("letters", 0), stats.get("mainland", 0), len(rules), total))


if __name__ == "__main__":
    main()
