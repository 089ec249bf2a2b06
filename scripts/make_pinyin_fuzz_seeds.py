#!/usr/bin/env python3
"""Writes the seed corpus of the pinyin_dict fuzz harness: small but complete
pinyin.bin files (every section filled, and one with characters only), built
by make_pinyin_data.py from a few made-up source lines, so that the fuzzer
starts from files that pass the structural checks instead of from nothing.

usage: make_pinyin_fuzz_seeds.py [OUTPUT_DIR]   (default fuzz/corpus/pinyin_dict)
"""
import bz2
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

READINGS = {
    0x6211: "wǒ", 0x4EEC: "men", 0x53BB: "qù", 0x94F6: "yín", 0x884C: "xíng háng",
    0x6570: "shù shǔ", 0x4E00: "yī", 0x957F: "cháng zhǎng", 0x7684: "de dì", 0x961F: "duì",
    0x4E86: "le liǎo",
}
SEEDS = {
    # name: (terra phrases, jieba words, phrases.tsv, rules.tsv)
    "full.bin": (
        "銀行\tyin2 hang2\n數一數\tshu3 yi5 shu3\n",
        "银行 1000 n\n我们 5000 r\n",
        "长长\tchang2 chang2\n",
        "class\tVERB\t数去\n行\thang2\tprev\t银\n数\tshu3\tredup\n长\tzhang3\tdouble\n"
        "一\tyi2\tnext\t@VERB\n了\tle5\talone\n的\tde5\talways\n",
    ),
    "characters_only.bin": ("", "", "", ""),
}


def build(folder, output, terra, jieba, phrases, rules):
    with bz2.open(os.path.join(folder, "unihan.txt.bz2"), "wt", encoding="utf-8") as f:
        for cp, value in READINGS.items():
            f.write("U+%04X\tkMandarin\t%s\n" % (cp, value))
    # The numeral tables read beside the readings: 一 as the numeral one.
    with bz2.open(os.path.join(folder, "Unihan_NumericValues.txt.bz2"), "wt", encoding="utf-8") as f:
        f.write("U+4E00\tkPrimaryNumeric\t1\n")
    with open(os.path.join(folder, "UnicodeData.txt"), "w", encoding="utf-8") as f:
        f.write("4E00;<CJK Ideograph, First>;Lo;0;L;;;;;N;;;;;\n")
    with open(os.path.join(folder, "terra.yaml"), "w", encoding="utf-8") as f:
        f.write("---\nname: seed\n...\n" + terra)
    with open(os.path.join(folder, "dict.txt"), "w", encoding="utf-8") as f:
        f.write(jieba)
    os.makedirs(os.path.join(folder, "rules"), exist_ok=True)
    with open(os.path.join(folder, "rules", "phrases.tsv"), "w", encoding="utf-8") as f:
        f.write(phrases)
    with open(os.path.join(folder, "rules", "rules.tsv"), "w", encoding="utf-8") as f:
        f.write(rules)
    subprocess.run([sys.executable, os.path.join(HERE, "make_pinyin_data.py"),
                    "--unihan", os.path.join(folder, "unihan.txt.bz2"),
                    "--terra", os.path.join(folder, "terra.yaml"),
                    "--jieba", os.path.join(folder, "dict.txt"),
                    "--rules", os.path.join(folder, "rules"),
                    "--output", output], check=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "fuzz", "corpus", "pinyin_dict")
    os.makedirs(out, exist_ok=True)
    for name, parts in SEEDS.items():
        with tempfile.TemporaryDirectory() as folder:
            build(folder, os.path.join(out, name), *parts)


if __name__ == "__main__":
    main()
