#!/bin/sh
# Rebuilds the score fixtures that real notation software wrote:
#   scale.mid, voices.mid, features.mid    abc2midi from the .abc files
#   minuet_musescore.musicxml / .mxl       MuseScore 3's export of minuet.musicxml
#   scale_musescore.mxl, voices_musescore.mxl
#                                          MuseScore 3's MIDI import, exported
#   reference/slur_*_musescore.musicxml    MuseScore 3's export of the .mscx
#                                          scores of the same names
#   reference/midi_reading.mid             MuseScore 3's MIDI export of
#                                          midi_reading.musicxml
# Needs Debian's abcmidi and musescore3 (test-data tools only: nothing in the
# build uses them). MuseScore runs without a display. Run from this folder.
set -eu
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$work"
export HOME="$work"

for tune in scale voices features; do
  abc2midi "$tune.abc" -o "$tune.mid" >/dev/null
done

musescore() {
  # A fresh settings folder keeps a user's MuseScore preferences out of the
  # exported files.
  timeout 120 mscore3 -o "$work/$2" "$1" >/dev/null 2>&1
  cp "$work/$2" "$2"
}

musescore minuet.musicxml minuet_musescore.musicxml
musescore minuet.musicxml minuet_musescore.mxl
musescore scale.mid scale_musescore.mxl
musescore voices.mid voices_musescore.mxl
musescore midi_reading.musicxml midi_reading.mid
mv midi_reading.mid reference/midi_reading.mid

# The nested and crossing bracket slurs as MuseScore 3 writes them, from
# scores written for it; a comment after the prolog tells the cells.
cells_of() {
  case "$1" in
    slur_bracket_in_bracket) echo "<!-- Three levels, as in slur_bracket_in_bracket.musicxml, under MuseScore's
     own slur numbers. 3456-12-256 time 2/4, 0 space, 345-34-123 G clef,
     then the notes and slurs of slur_bracket_in_bracket.brl, then 126-13
     the final bar line. -->" ;;
    slur_brackets_crossing) echo "<!-- Two bracket slurs crossing, as in slur_brackets_crossing.musicxml,
     under MuseScore's own slur numbers. 3456-12-256 time 2/4, 0 space,
     345-34-123 G clef, then the notes and slurs of
     slur_brackets_crossing.brl, then 126-13 the final bar line. -->" ;;
  esac
}
for name in slur_bracket_in_bracket slur_brackets_crossing; do
  timeout 120 mscore3 -o "$work/$name.musicxml" "$name.mscx" >/dev/null 2>&1
  { sed -n 1,2p "$work/$name.musicxml"; cells_of "$name"
    sed -n '3,$p' "$work/$name.musicxml"; } > "reference/${name}_musescore.musicxml"
done
