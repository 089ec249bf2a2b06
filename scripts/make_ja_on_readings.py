#!/usr/bin/env python3
"""Writes the Sino-Japanese (on) readings of the kanji, one kanji a line:
the kanji, a tab, its readings in katakana parted by blanks.

  --unihan  Unihan_Readings.txt.bz2 (package unicode-data), whose
            kJapaneseOn field gives each kanji's on readings in
            romanization (BU, NYUU, SHUTSU).
  --output  the file to write.

The Japanese frontend reads it to tell a word of two kanji read by their on
readings (入力 ニュウ+リョク) from one that is not (部屋 ヘヤ).
"""
import argparse
import bz2
import os
import sys

# Romanized syllables as Unihan spells them, longest first when matched.
SYLLABLES = {
    "A": "ア", "I": "イ", "U": "ウ", "E": "エ", "O": "オ",
    "KA": "カ", "KI": "キ", "KU": "ク", "KE": "ケ", "KO": "コ",
    "GA": "ガ", "GI": "ギ", "GU": "グ", "GE": "ゲ", "GO": "ゴ",
    "SA": "サ", "SHI": "シ", "SU": "ス", "SE": "セ", "SO": "ソ",
    "ZA": "ザ", "JI": "ジ", "ZU": "ズ", "ZE": "ゼ", "ZO": "ゾ",
    "TA": "タ", "CHI": "チ", "TSU": "ツ", "TE": "テ", "TO": "ト",
    "DA": "ダ", "DE": "デ", "DO": "ド",
    "NA": "ナ", "NI": "ニ", "NU": "ヌ", "NE": "ネ", "NO": "ノ",
    "HA": "ハ", "HI": "ヒ", "FU": "フ", "HU": "フ", "HE": "ヘ", "HO": "ホ",
    "BA": "バ", "BI": "ビ", "BU": "ブ", "BE": "ベ", "BO": "ボ",
    "PA": "パ", "PI": "ピ", "PU": "プ", "PE": "ペ", "PO": "ポ",
    "MA": "マ", "MI": "ミ", "MU": "ム", "ME": "メ", "MO": "モ",
    "YA": "ヤ", "YU": "ユ", "YO": "ヨ",
    "RA": "ラ", "RI": "リ", "RU": "ル", "RE": "レ", "RO": "ロ",
    "WA": "ワ", "N": "ン",
    "KYA": "キャ", "KYU": "キュ", "KYO": "キョ", "GYA": "ギャ", "GYU": "ギュ", "GYO": "ギョ",
    "SHA": "シャ", "SHU": "シュ", "SHO": "ショ", "JA": "ジャ", "JU": "ジュ", "JO": "ジョ",
    "CHA": "チャ", "CHU": "チュ", "CHO": "チョ", "NYA": "ニャ", "NYU": "ニュ", "NYO": "ニョ",
    "HYA": "ヒャ", "HYU": "ヒュ", "HYO": "ヒョ", "BYA": "ビャ", "BYU": "ビュ", "BYO": "ビョ",
    "MYA": "ミャ", "MYU": "ミュ", "MYO": "ミョ", "RYA": "リャ", "RYU": "リュ", "RYO": "リョ",
}


def to_katakana(romaji):
    """The katakana of one romanized reading, or None when a part of it is
    not a syllable of the table (a few entries are not readings)."""
    out = []
    i = 0
    while i < len(romaji):
        for size in (3, 2, 1):
            kana = SYLLABLES.get(romaji[i:i + size])
            if kana is not None:
                out.append(kana)
                i += size
                break
        else:
            return None
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unihan", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    readings = {}
    with bz2.open(args.unihan, "rt", encoding="utf-8") as lines:
        for line in lines:
            if line.startswith("#") or "\tkJapaneseOn\t" not in line:
                continue
            code, _, value = line.rstrip("\n").split("\t")
            kanji = chr(int(code[2:], 16))
            kana = [k for k in (to_katakana(r) for r in value.split()) if k]
            if kana:
                readings[kanji] = kana
    if not readings:
        sys.exit(f"{args.unihan}: no kJapaneseOn readings found")
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    temporary = args.output + ".tmp"
    with open(temporary, "w", encoding="utf-8", newline="\n") as out:
        out.write("# kanji<TAB>on readings in katakana; made by scripts/make_ja_on_readings.py\n")
        for kanji in sorted(readings):
            out.write(f"{kanji}\t{' '.join(readings[kanji])}\n")
    os.replace(temporary, args.output)


if __name__ == "__main__":
    main()
